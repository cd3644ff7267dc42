/*
 * Concrete environment built on a TaskScheduler. Its protected constructor leaves createNew as the
 * way to make one, and its result-message, error and console-output functions all override
 * UsageEnvironment's.
 */
#pragma once

#include <string>

#include "streamkit/UsageEnvironment.h"

// Usage environment with its console on standard error.
class BasicUsageEnvironment : public UsageEnvironment {
 public:
  static BasicUsageEnvironment* createNew(TaskScheduler& taskScheduler);
  ~BasicUsageEnvironment() override;

  MsgString getResultMsg() const override;
  void setResultMsg(MsgString msg) override;
  void setResultMsg(MsgString msg1, MsgString msg2) override;
  void setResultMsg(MsgString msg1, MsgString msg2, MsgString msg3) override;
  void setResultErrMsg(MsgString msg, int err = 0) override;
  void appendToResultMsg(MsgString msg) override;
  void reportBackgroundError() override;
  int getErrno() const override;

  using UsageEnvironment::operator<<;
  UsageEnvironment& operator<<(char const* str) override;
  UsageEnvironment& operator<<(int i) override;
  UsageEnvironment& operator<<(unsigned u) override;
  UsageEnvironment& operator<<(double d) override;
  UsageEnvironment& operator<<(void* p) override;
  UsageEnvironment& operator<<(long long i) override;
  UsageEnvironment& operator<<(unsigned long long u) override;

 protected:
  explicit BasicUsageEnvironment(TaskScheduler& taskScheduler);

 private:
  std::string m_resultMsg;
};
