#pragma once

#include <memory>
#include <string>

#include "streamkit/Boolean.h"
#include "streamkit/TaskScheduler.h"

namespace streamkit {
class MediumTable;
}

// The context every medium lives in: its task scheduler, a console for diagnostics and the
// "result message" that failing calls leave behind for their caller to read.
class UsageEnvironment {
 public:
  virtual ~UsageEnvironment();
  UsageEnvironment(const UsageEnvironment&) = delete;
  UsageEnvironment& operator=(const UsageEnvironment&) = delete;

  TaskScheduler& taskScheduler() const { return m_scheduler; }

  // Result message: at most kResultMsgCapacity - 1 characters, longer texts are cut.
  static constexpr std::size_t kResultMsgCapacity = 1000;
  using MsgString = char const*;
  virtual MsgString getResultMsg() const = 0;
  virtual void setResultMsg(MsgString msg) = 0;
  virtual void setResultMsg(MsgString msg1, MsgString msg2) = 0;
  virtual void setResultMsg(MsgString msg1, MsgString msg2, MsgString msg3) = 0;
  // `msg` followed by the text of `err` (errno when 0).
  virtual void setResultErrMsg(MsgString msg, int err = 0) = 0;
  virtual void appendToResultMsg(MsgString msg) = 0;
  // Writes the result message to the console.
  virtual void reportBackgroundError() = 0;
  // A broken invariant of the toolkit itself: reports and aborts.
  [[noreturn]] virtual void internalError();
  virtual int getErrno() const = 0;

  // Console output (standard error). A null text prints "(NULL)"; doubles print with six decimals.
  virtual UsageEnvironment& operator<<(char const* str) = 0;
  virtual UsageEnvironment& operator<<(int i) = 0;
  virtual UsageEnvironment& operator<<(unsigned u) = 0;
  virtual UsageEnvironment& operator<<(double d) = 0;
  virtual UsageEnvironment& operator<<(void* p) = 0;
  // Wider integers print in plain decimal.
  virtual UsageEnvironment& operator<<(long long i) = 0;
  virtual UsageEnvironment& operator<<(unsigned long long u) = 0;
  UsageEnvironment& operator<<(long i) { return *this << static_cast<long long>(i); }
  UsageEnvironment& operator<<(unsigned long u) {
    return *this << static_cast<unsigned long long>(u);
  }
  UsageEnvironment& operator<<(const std::string& str) { return *this << str.c_str(); }

  // Names of the media made on this environment (see Medium).
  streamkit::MediumTable& mediumTable();

 protected:
  explicit UsageEnvironment(TaskScheduler& scheduler);

 private:
  TaskScheduler& m_scheduler;
  std::unique_ptr<streamkit::MediumTable> m_mediumTable;
};
