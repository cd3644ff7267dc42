#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// Decoded samples (16 bits, interleaved) waiting to be handed out in blocks of 10 ms. One block
// is always held back until more arrives, so a source that decodes frames of 20 ms hands out two
// blocks per frame. Used on one thread.
class AudioBlockQueue {
 public:
  void append(const int16_t* samples, size_t count);
  void clear() { m_samples.clear(); }
  size_t size() const { return m_samples.size(); }

  // Hands out blocks of framesPerBlock frames of `channels` samples while more than one block
  // waits. With blocks of 0 samples (a rate below 100 Hz) nothing can go out and the queue is
  // dropped.
  void deliver(size_t framesPerBlock, size_t channels,
               const std::function<void(const std::vector<int16_t>& block)>& sink);

 private:
  std::deque<int16_t> m_samples;
};
