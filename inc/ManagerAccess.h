#pragma once

#include <memory>
#include <shared_mutex>

// Lets route functions reach their manager only while it exists. The interrupt handler deletes
// the manager while the HTTP server still runs: calls in flight finish first, later calls find it
// gone.
template <class Manager>
class ManagerAccess {
 public:
  explicit ManagerAccess(Manager* manager) : m_manager(manager) {}

  // Runs call(manager) and returns its result, or `gone` once the manager is closed.
  template <class Call, class Result>
  Result withManager(Call&& call, Result gone) const {
    std::shared_lock lock(m_mutex);
    if (m_manager == nullptr) return gone;
    return call(*m_manager);
  }

  // Waits for calls in flight, then refuses every later one.
  void close() {
    std::unique_lock lock(m_mutex);
    m_manager = nullptr;
  }

 private:
  mutable std::shared_mutex m_mutex;
  Manager* m_manager;
};
