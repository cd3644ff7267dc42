/*
 * Backs a usage environment with a result message held in m_resultMsg and with output to stderr.
 * The setResultMsg overloads clear the message, then append each part through appendToResultMsg,
 * which keeps the total length below kResultMsgCapacity. reportBackgroundError writes the current
 * message through the operator<< overloads, which print each value with printf-style formats.
 */
#include "streamkit/BasicUsageEnvironment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

BasicUsageEnvironment* BasicUsageEnvironment::createNew(TaskScheduler& taskScheduler) {
  return new BasicUsageEnvironment(taskScheduler);
}

BasicUsageEnvironment::BasicUsageEnvironment(TaskScheduler& taskScheduler)
    : UsageEnvironment(taskScheduler) {}

BasicUsageEnvironment::~BasicUsageEnvironment() = default;

UsageEnvironment::MsgString BasicUsageEnvironment::getResultMsg() const {
  return m_resultMsg.c_str();
}

void BasicUsageEnvironment::setResultMsg(MsgString msg) {
  m_resultMsg.clear();
  appendToResultMsg(msg);
}

void BasicUsageEnvironment::setResultMsg(MsgString msg1, MsgString msg2) {
  setResultMsg(msg1);
  appendToResultMsg(msg2);
}

void BasicUsageEnvironment::setResultMsg(MsgString msg1, MsgString msg2, MsgString msg3) {
  setResultMsg(msg1, msg2);
  appendToResultMsg(msg3);
}

void BasicUsageEnvironment::setResultErrMsg(MsgString msg, int err) {
  // An err of 0 takes the current errno, so the call must come before anything else changes errno.
  const int code = err != 0 ? err : errno;
  setResultMsg(msg, std::strerror(code));
}

void BasicUsageEnvironment::appendToResultMsg(MsgString msg) {
  if (msg == nullptr) return;
  // One place is left for a terminator. strnlen then copies at most room characters, which cuts
  // longer parts, and once the message is full each append adds nothing.
  const std::size_t room = kResultMsgCapacity - 1 - m_resultMsg.size();
  m_resultMsg.append(msg, strnlen(msg, room));
}

void BasicUsageEnvironment::reportBackgroundError() { *this << getResultMsg(); }

// Returns the calling thread's errno as it is at the moment of the call.
int BasicUsageEnvironment::getErrno() const { return errno; }

UsageEnvironment& BasicUsageEnvironment::operator<<(char const* str) {
  // A null string prints as (NULL) instead of being passed to fputs.
  std::fputs(str != nullptr ? str : "(NULL)", stderr);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(int i) {
  std::fprintf(stderr, "%d", i);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(unsigned u) {
  std::fprintf(stderr, "%u", u);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(double d) {
  std::fprintf(stderr, "%f", d);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(void* p) {
  std::fprintf(stderr, "%p", p);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(long long i) {
  std::fprintf(stderr, "%lld", i);
  return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(unsigned long long u) {
  std::fprintf(stderr, "%llu", u);
  return *this;
}
