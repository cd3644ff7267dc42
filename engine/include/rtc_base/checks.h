/*
 * RTC_CHECK evaluates its condition and does nothing when it holds. Otherwise it builds a
 * temporary FatalMessage whose stream collects any text streamed after the macro. When that full
 * expression ends, the destructor passes file, line, the condition's source text and that message
 * to FatalCheckFailure, which never returns. RTC_DCHECK and its variants check the same way only
 * when RTC_DCHECK_IS_ON is 1.
 */
#pragma once

#include <sstream>

// RTC_CHECK is for programmer errors only: a broken invariant ends the process with the place and
// the failed condition. Never use it on data from the network, a file or a request.
namespace rtc::internal {

[[noreturn]] void FatalCheckFailure(const char* file, int line, const char* condition,
                                    const std::string& message);

class FatalMessage {
 public:
  FatalMessage(const char* file, int line, const char* condition)
      : file_(file), line_(line), condition_(condition) {}
  // The temporary dies only at the end of the whole RTC_CHECK expression, so every << has appended
  // its text by the time this runs.
  [[noreturn]] ~FatalMessage() { FatalCheckFailure(file_, line_, condition_, stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  const char* condition_;
  std::ostringstream stream_;
};

struct FatalMessageVoidify {
  // & binds looser than <<, so the whole stream chain is evaluated first; yielding void gives this
  // branch the same type as the (void)0 branch of the ternary.
  void operator&(std::ostream&) {}
};

}  // namespace rtc::internal

#define RTC_CHECK(condition)                            \
  (condition) ? (void)0                                 \
              : ::rtc::internal::FatalMessageVoidify() & \
                    ::rtc::internal::FatalMessage(__FILE__, __LINE__, #condition).stream()

#define RTC_CHECK_EQ(a, b) RTC_CHECK((a) == (b))
#define RTC_CHECK_NE(a, b) RTC_CHECK((a) != (b))
#define RTC_CHECK_LT(a, b) RTC_CHECK((a) < (b))
#define RTC_CHECK_LE(a, b) RTC_CHECK((a) <= (b))
#define RTC_CHECK_GT(a, b) RTC_CHECK((a) > (b))
#define RTC_CHECK_GE(a, b) RTC_CHECK((a) >= (b))
#define RTC_NOTREACHED() RTC_CHECK(false) << "unreachable code"

#if defined(NDEBUG) && !defined(RTC_DCHECK_ALWAYS_ON)
#define RTC_DCHECK_IS_ON 0
// while (false) keeps the condition and any streamed message compiled and type-checked yet never
// evaluated, so a trailing << message still parses.
#define RTC_DCHECK(condition) \
  while (false) RTC_CHECK(condition)
#else
#define RTC_DCHECK_IS_ON 1
#define RTC_DCHECK(condition) RTC_CHECK(condition)
#endif
#define RTC_DCHECK_EQ(a, b) RTC_DCHECK((a) == (b))
#define RTC_DCHECK_NE(a, b) RTC_DCHECK((a) != (b))
#define RTC_DCHECK_LT(a, b) RTC_DCHECK((a) < (b))
#define RTC_DCHECK_LE(a, b) RTC_DCHECK((a) <= (b))
#define RTC_DCHECK_GT(a, b) RTC_DCHECK((a) > (b))
#define RTC_DCHECK_GE(a, b) RTC_DCHECK((a) >= (b))
