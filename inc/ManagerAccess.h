#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

// Lets route functions reach their manager only while it exists. The interrupt handler deletes
// the manager while the HTTP server still runs: once closing has begun no new call gets through
// (however many keep arriving), calls in flight finish first, later calls find it gone.
template <class Manager>
class ManagerAccess {
 public:
  explicit ManagerAccess(Manager* manager) : m_manager(manager) {}

  // Runs call(manager) and returns its result, or `gone` once closing has begun.
  template <class Call, class Result>
  Result withManager(Call&& call, Result gone) const {
    Manager* manager = nullptr;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_closing) return gone;
      manager = m_manager;
      ++m_inFlight;
    }
    const InFlight done(*this);
    return call(*manager);
  }

  // Refuses every later call at once. Calls in flight go on until waitIdle.
  void beginClose() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }

  bool closing() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing;
  }

  // Waits for the calls in flight to end.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_inFlight == 0; });
  }

  // Refuses every later call and waits for those in flight.
  void close() {
    beginClose();
    waitIdle();
  }

 private:
  // Counts a call out again, also when it throws.
  class InFlight {
   public:
    explicit InFlight(const ManagerAccess& access) : m_access(access) {}
    ~InFlight() {
      const std::lock_guard<std::mutex> lock(m_access.m_mutex);
      if (--m_access.m_inFlight == 0) m_access.m_idle.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    const ManagerAccess& m_access;
  };

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_idle;
  mutable int m_inFlight = 0;
  bool m_closing = false;
  Manager* const m_manager;
};
