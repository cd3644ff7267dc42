#pragma once

#include "streamkit/BasicUsageEnvironment.h"

// The event-loop context of one client: a usage environment over a task scheduler of its own
// (10 ms granularity), bound to a one-byte stop flag that belongs to the owner.
// Built on the owner's thread, run by the owner's loop thread, destroyed after that thread joined.
class Environment : public BasicUsageEnvironment {
 public:
  // Clears `stop`; the flag must outlive the environment.
  explicit Environment(char& stop);
  // Deletes the task scheduler.
  ~Environment() override;

  // Runs the event loop until the stop flag is non-zero.
  void mainloop();
  // Sets the stop flag; callable from any thread.
  void stop();

 protected:
  char* m_stop;
};
