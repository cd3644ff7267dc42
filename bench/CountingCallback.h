#pragma once

#include <atomic>
#include <cstdint>

#include "SDPClient.h"

// Accepts every track and counts what arrives: the sink at the end of every benchmark.
class CountingCallback final : public SDPClient::Callback {
 public:
  bool onNewSession(const char* /*id*/, const char* /*media*/, const char* /*codec*/,
                    const char* /*sdp*/) override {
    return true;
  }
  bool onData(const char* /*id*/, unsigned char* /*buffer*/, ssize_t size,
              struct timeval /*presentationTime*/) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<std::uint64_t>(size), std::memory_order_relaxed);
    return true;
  }

  // Atomic: a bench may watch them from another thread while the receiving loop runs.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
};
