#include "Environment.h"

#include <atomic>

#include "streamkit/BasicTaskScheduler.h"

Environment::Environment(char& stop)
    : BasicUsageEnvironment(*BasicTaskScheduler::createNew(10000)), m_stop(&stop) {
  *m_stop = 0;
}

Environment::~Environment() { delete &taskScheduler(); }

void Environment::mainloop() { taskScheduler().doEventLoop(m_stop); }

void Environment::stop() {
  // The loop thread reads the flag as an atomic; write it the same way.
  std::atomic_ref<char>(*m_stop).store(1, std::memory_order_release);
}
