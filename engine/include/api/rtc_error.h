/*
 * Error reporting for the API. RTCError pairs an RTCErrorType with a message, and its default
 * type, NONE, means success, so ok() only tests the type. RTCErrorOr<T> holds either a failed
 * RTCError or a value in an optional. When it is built from a value, its error stays at the OK
 * default, and that is how ok() tells the two cases apart. Callers check ok() before calling
 * value(), MoveValue() or MoveError().
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "rtc_base/checks.h"

namespace webrtc {

enum class RTCErrorType {
  NONE,
  UNSUPPORTED_OPERATION,
  UNSUPPORTED_PARAMETER,
  INVALID_PARAMETER,
  INVALID_RANGE,
  SYNTAX_ERROR,
  INVALID_STATE,
  INVALID_MODIFICATION,
  NETWORK_ERROR,
  RESOURCE_EXHAUSTED,
  INTERNAL_ERROR,
  OPERATION_ERROR_WITH_DATA,
};

const char* ToString(RTCErrorType error);

// An error type with a message; default-constructed it means success.
class RTCError {
 public:
  RTCError() = default;
  explicit RTCError(RTCErrorType type) : type_(type) {}
  RTCError(RTCErrorType type, std::string message)
      : type_(type), message_(std::move(message)) {}

  static RTCError OK() { return RTCError(); }

  RTCErrorType type() const { return type_; }
  // The pointer stays valid only until set_message replaces the string or the error is destroyed.
  const char* message() const { return message_.c_str(); }
  void set_message(std::string message) { message_ = std::move(message); }
  bool ok() const { return type_ == RTCErrorType::NONE; }

 private:
  RTCErrorType type_ = RTCErrorType::NONE;
  std::string message_;
};

std::ostream& operator<<(std::ostream& stream, const RTCError& error);

// Either a value or an error (never both).
template <typename T>
class RTCErrorOr {
 public:
  // A default-constructed result is a failure with INTERNAL_ERROR and no value, never an empty
  // success.
  RTCErrorOr() : error_(RTCErrorType::INTERNAL_ERROR) {}
  RTCErrorOr(RTCError&& error)
      : error_(std::move(error)) {  // NOLINT(runtime/explicit)
    // Only failures belong here; passing an OK error is caught only in debug builds.
    RTC_DCHECK(!error_.ok());
  }
  RTCErrorOr(const T& value) : value_(value) {}  // NOLINT(runtime/explicit)
  RTCErrorOr(T&& value)
      : value_(std::move(value)) {}  // NOLINT(runtime/explicit)
  // Lets a value convertible to T be returned directly, for example a string literal for
  // RTCErrorOr<std::string>; RTCError and T themselves are left to the constructors above.
  template <typename U>
  RTCErrorOr(U&& value)  // NOLINT(runtime/explicit)
      requires(std::is_convertible_v<U, T> &&
               !std::is_same_v<std::decay_t<U>, RTCError> &&
               !std::is_same_v<std::decay_t<U>, T>)
      : value_(std::forward<U>(value)) {}

  const RTCError& error() const { return error_; }
  RTCError MoveError() { return std::move(error_); }
  bool ok() const { return error_.ok(); }

  const T& value() const {
    RTC_DCHECK(ok());
    return *value_;
  }
  T& value() {
    RTC_DCHECK(ok());
    return *value_;
  }
  T MoveValue() {
    RTC_DCHECK(ok());
    return std::move(*value_);
  }

 private:
  RTCError error_;
  std::optional<T> value_;
};

}  // namespace webrtc
