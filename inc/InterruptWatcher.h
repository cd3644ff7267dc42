#pragma once

#include <functional>
#include <thread>

// Turns SIGINT into a call of `onInterrupt` on a thread of its own. The signal handler itself
// only writes one byte to a pipe, which is safe in a signal context; the watcher thread does the
// real work. Installed by the constructor, removed and joined by the destructor.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void(int)> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void watch();

  std::function<void(int)> m_onInterrupt;
  int m_pipe[2] = {-1, -1};
  std::thread m_thread;
};
