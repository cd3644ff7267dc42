#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

// Converts interleaved 16-bit audio between sample rates, block by block, keeping its filter
// state across blocks (so blocks join without clicks). Used on one thread.
template <typename T>
class PushResampler {
 public:
  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // Sets the rates and channel count; resets the state only when they change. 0 on success,
  // -1 on a bad rate or channel count.
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);

  // Converts src_length samples (all channels, a whole number of frames). Returns the number
  // of samples written to dst, or -1 when dst_capacity is too small or the object is not
  // initialised.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

extern template class PushResampler<int16_t>;

}  // namespace webrtc
