/*
 * Records what a TransportConnection reports through its callbacks, so a test thread can wait for
 * it. MakeCallbacks returns callbacks that capture this. Each one updates the shared Seen under
 * one mutex and then wakes every waiter. WaitFor blocks until a predicate over Seen holds, and
 * seen() returns a copy. The observer must outlive every use of the callbacks it made.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transport/transport_connection.h"

namespace webrtc::test {

using internal::IceLiteAgent;
using internal::TransportConnection;

// What the connection reported through its callbacks (loop thread).
class ConnectionObserver {
 public:
  struct Seen {
    TransportConnection::State state = TransportConnection::State::kNew;
    IceLiteAgent::State ice_state = IceLiteAgent::State::kNew;
    std::vector<uint32_t> key_frame_requests;  // SSRCs
    int peer_byes = 0;
    // Counts every callback of any kind, so a test can wait for any report at all.
    int callbacks = 0;
    std::vector<std::string> remote_channels;
    std::vector<uint16_t> open_channels;
    std::vector<std::string> texts;
  };

  TransportConnection::Callbacks MakeCallbacks() {
    TransportConnection::Callbacks callbacks;
    callbacks.on_ice_state = [this](IceLiteAgent::State state) {
      Update([&](Seen& seen) { seen.ice_state = state; });
    };
    callbacks.on_state = [this](TransportConnection::State state) {
      Update([&](Seen& seen) { seen.state = state; });
    };
    callbacks.on_key_frame_request = [this](uint32_t ssrc) {
      Update([&](Seen& seen) { seen.key_frame_requests.push_back(ssrc); });
    };
    callbacks.on_peer_bye = [this] {
      Update([](Seen& seen) { ++seen.peer_byes; });
      // Copied under the lock and called outside it, so the hook may call seen(), WaitFor or
      // set_on_peer_bye without locking the non-recursive mutex twice.
      std::function<void()> hook;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        hook = on_peer_bye_;
      }
      if (hook)
        hook();
    };
    callbacks.on_remote_channel =
        [this](uint16_t, const std::string& label,
               const internal::DataChannelParameters&) {
          Update([&](Seen& seen) { seen.remote_channels.push_back(label); });
        };
    callbacks.on_channel_open = [this](uint16_t stream_id) {
      Update([&](Seen& seen) { seen.open_channels.push_back(stream_id); });
    };
    callbacks.on_message = [this](uint16_t, bool, std::vector<uint8_t> data) {
      Update([&](Seen& seen) {
        // Every message is kept as text byte for byte, whether or not it was marked binary.
        seen.texts.emplace_back(data.begin(), data.end());
      });
    };
    return callbacks;
  }

  bool WaitFor(const std::function<bool(const Seen&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // False if the predicate still fails after 30 seconds. The predicate runs with the mutex held,
    // so it must not call seen().
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(seen_); });
  }
  // Runs on the loop thread after the peer's hang-up was recorded.
  void set_on_peer_bye(std::function<void()> hook) {
    const std::lock_guard<std::mutex> lock(mutex_);
    on_peer_bye_ = std::move(hook);
  }
  Seen seen() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  template <typename F>
  void Update(F&& change) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      change(seen_);
      ++seen_.callbacks;
    }
    // Notified after the lock is released, so woken waiters do not block on it again at once.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  std::function<void()> on_peer_bye_;
};

}  // namespace webrtc::test
