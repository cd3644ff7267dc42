#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "PeerConnectionManager.h"
#include "api/jsep.h"

// A one-shot answer of a negotiation step: the description the connection now holds, or null
// when the step failed. Shared by the waiting request and every observer that may still resolve
// it, so a late callback after a time-out finds it alive and changes nothing.
class DescriptionPromise {
 public:
  DescriptionPromise() : m_future(m_promise.get_future()) {}

  void resolve(const webrtc::SessionDescriptionInterface* desc) {
    if (!m_cancelled.load() && !m_resolved.exchange(true)) m_promise.set_value(desc);
  }
  // Waits up to timeoutMs, or until `abort` is set; false when no answer came, after which the
  // promise is cancelled.
  bool wait(int timeoutMs, const webrtc::SessionDescriptionInterface*& desc,
            const std::atomic<bool>& abort) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    constexpr auto kSlice = std::chrono::milliseconds(50);
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      const auto until = std::min(deadline, now + kSlice);
      if (m_future.wait_until(until) == std::future_status::ready) {
        desc = m_future.get();
        return true;
      }
      if (abort.load() || until >= deadline) {
        m_cancelled.store(true);
        return false;
      }
    }
  }
  bool cancelled() const { return m_cancelled.load(); }

 private:
  std::promise<const webrtc::SessionDescriptionInterface*> m_promise;
  std::future<const webrtc::SessionDescriptionInterface*> m_future;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_resolved{false};
};

// Sets a created description as the local one and resolves the promise through the set observer.
class PeerConnectionManager::CreateSessionDescriptionObserver
    : public webrtc::CreateSessionDescriptionObserver {
 public:
  CreateSessionDescriptionObserver(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                                   std::shared_ptr<DescriptionPromise> promise)
      : m_pc(std::move(pc)), m_promise(std::move(promise)) {}

  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> m_pc;
  std::shared_ptr<DescriptionPromise> m_promise;
};

// Resolves the promise with the connection's local description, else its remote one.
class PeerConnectionManager::SetSessionDescriptionObserver
    : public webrtc::SetSessionDescriptionObserver {
 public:
  SetSessionDescriptionObserver(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                                std::shared_ptr<DescriptionPromise> promise)
      : m_pc(std::move(pc)), m_promise(std::move(promise)) {}

  void OnSuccess() override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> m_pc;
  std::shared_ptr<DescriptionPromise> m_promise;
};
