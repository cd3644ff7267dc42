#pragma once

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
    ++frames;
    bytes += static_cast<std::uint64_t>(size);
    return true;
  }

  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};
