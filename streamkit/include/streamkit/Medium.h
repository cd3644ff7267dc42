#pragma once

#include <string>

#include "streamkit/Boolean.h"
#include "streamkit/TaskScheduler.h"
#include "streamkit/UsageEnvironment.h"

// Base of every media object (sources, sinks, sessions, clients). Each medium gets a name unique
// within its environment ("liveMedia" + a counter); the counter starts again at 0 once every
// medium of the environment has been closed. Media are heap objects made by their createNew
// (or constructor) and destroyed only by Medium::close.
class Medium {
 public:
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  static Boolean lookupByName(UsageEnvironment& env, char const* mediumName, Medium*& resultMedium);
  // Null-safe: forgets the medium's name and deletes it.
  static void close(UsageEnvironment& env, char const* mediumName);
  static void close(Medium* medium);

  UsageEnvironment& envir() const { return m_env; }
  char const* name() const { return m_name.c_str(); }

  // Type tests.
  virtual Boolean isSource() const { return False; }
  virtual Boolean isSink() const { return False; }
  virtual Boolean isRTCPInstance() const { return False; }
  virtual Boolean isRTSPClient() const { return False; }
  virtual Boolean isMediaSession() const { return False; }

 protected:
  // Registers the medium and leaves its name as the environment's result message.
  explicit Medium(UsageEnvironment& env);
  // Unschedules nextTask().
  virtual ~Medium();

  // Slot for the medium's own pending delayed task; unscheduled by the destructor.
  TaskToken& nextTask() { return m_nextTask; }

 private:
  UsageEnvironment& m_env;
  std::string m_name;
  TaskToken m_nextTask;
};
