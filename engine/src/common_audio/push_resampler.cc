/*
 * Converts interleaved 16-bit audio from one sample rate to another, one pushed block at a time,
 * and keeps filter state across calls. PushResampler owns an Impl built for one rate pair and
 * channel count. InitializeIfNeeded must succeed before Resample, and it rebuilds the Impl,
 * clearing its history, only when a parameter changes. Impl keeps a sliding window of past input
 * as floats, plus running input and output frame counts. From those counts each call works out how
 * many outputs the new input allows, and each output is a windowed-sinc sum read from a shared
 * kernel table.
 */
#include "common_audio/resampler/push_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace webrtc {
namespace {

// Band-limited interpolation with a Blackman-windowed sinc of kZeroCrossings lobes on each
// side, tabulated kTableResolution times per lobe and read with linear interpolation. When
// the rate goes down the kernel is stretched so its cut-off follows the lower Nyquist
// frequency.
constexpr int kZeroCrossings = 16;
constexpr int kTableResolution = 512;
// The extra entry lets x run from 0 to kZeroCrossings inclusive, so the last lobe ends on a
// tabulated point.
constexpr int kTableSize = kZeroCrossings * kTableResolution + 1;
// The cut-off sits a little below Nyquist so the transition band stays outside the output.
constexpr double kCutoff = 0.94;
// Upper limits enforced by InitializeIfNeeded; rates and channel counts must also be at least one.
constexpr int kMaxRateHz = 384000;
constexpr size_t kMaxChannels = 24;

// Built once on first use and shared by every Impl. It holds only non-negative distances, since
// the kernel is symmetric.
const std::array<float, kTableSize + 1>& KernelTable() {
  static const std::array<float, kTableSize + 1> table = [] {
    std::array<float, kTableSize + 1> t{};
    for (int i = 0; i < kTableSize; ++i) {
      const double x = static_cast<double>(i) / kTableResolution;  // in lobes
      const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double phase = std::numbers::pi * (x / kZeroCrossings + 1.0);  // window over [-N, N]
      // At x = 0 the phase is pi and the window is exactly 1; at x = kZeroCrossings the phase is 2
      // pi and the window falls to 0.
      const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
      t[i] = static_cast<float>(sinc * window);
    }
    t[kTableSize] = 0.0f;
    return t;
  }();
  return table;
}

}  // namespace

template <typename T>
class PushResampler<T>::Impl {
 public:
  Impl(int src_rate, int dst_rate, size_t channels)
      : src_rate_(src_rate), dst_rate_(dst_rate), channels_(channels) {
    // Reduced ratio of input frames to output frames: 48000 to 16000 gives gcd 16000, so step_num_
    // is 3 and step_den_ is 1.
    const int divisor = std::gcd(src_rate, dst_rate);
    step_num_ = src_rate / divisor;
    step_den_ = dst_rate / divisor;
    // For 48000 to 16000, scale_ is 0.94 / 3, about 0.313, so half_width_ is ceil(51.06) = 52
    // input frames. When upsampling, scale_ stays 0.94 and half_width_ is 18.
    scale_ = kCutoff * std::min(1.0, static_cast<double>(dst_rate) / src_rate);
    half_width_ = static_cast<int>(std::ceil(kZeroCrossings / scale_));
    // Zero history before the first sample; the output lags the input by half_width_.
    history_.assign(static_cast<size_t>(2 * half_width_) * channels_, 0.0f);
    history_start_ = -2 * half_width_;
  }

  bool Matches(int src_rate, int dst_rate, size_t channels) const {
    return src_rate == src_rate_ && dst_rate == dst_rate_ && channels == channels_;
  }

  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
    // Input must hold whole frames. This check and the capacity check both return before any
    // counter moves, so a rejected call leaves the state unchanged.
    if (src_length % channels_ != 0) return -1;
    const int64_t frames_in = static_cast<int64_t>(src_length / channels_);
    // Outputs are produced for every instant the input now covers: floor(in * dst / src).
    const int64_t target_out = (total_in_ + frames_in) * step_den_ / step_num_;
    // With 48000 to 16000 and 480-frame blocks, every call yields 160 frames. With 44100 to 48000
    // (147 to 160) the count varies from call to call, so the totals never drift.
    const int64_t frames_out = target_out - total_out_;
    if (static_cast<size_t>(frames_out) * channels_ > dst_capacity) return -1;

    // Equal rates copy straight through with no delay, and history_ is never touched on this path.
    if (src_rate_ == dst_rate_) {
      std::copy(src, src + src_length, dst);
      total_in_ += frames_in;
      total_out_ += frames_out;
      return static_cast<int>(src_length);
    }

    // history_ now holds frames history_start_ through total_in_ - 1, counting the leading zeros.
    for (size_t i = 0; i < src_length; ++i) history_.push_back(static_cast<float>(src[i]));
    total_in_ += frames_in;

    const auto& table = KernelTable();
    for (int64_t n = 0; n < frames_out; ++n) {
      const int64_t out_index = total_out_ + n;
      const int64_t position_num = out_index * step_num_;  // in units of 1/step_den_ inputs
      // Output out_index sits at input position out_index * step_num_ / step_den_, delayed by
      // half_width_. Because out_index < total_in_ * step_den_ / step_num_, whole + half_width_
      // stays below total_in_, so the newest tap is always input already received.
      const int64_t whole = position_num / step_den_ - half_width_;
      const double fraction = static_cast<double>(position_num % step_den_) / step_den_;
      for (size_t c = 0; c < channels_; ++c) {
        double sum = 0.0;
        double weight_sum = 0.0;
        // Takes 2 * half_width_ taps around the point whole + fraction. For 16000 to 48000 at
        // output 4: whole = 1 - 18 = -17, fraction = 1/3, and the taps run from -34 to 1.
        for (int64_t k = whole - half_width_ + 1; k <= whole + half_width_; ++k) {
          const double distance = std::abs(static_cast<double>(whole - k) + fraction) * scale_;
          if (distance >= kZeroCrossings) continue;
          const double index = distance * kTableResolution;
          const int i = static_cast<int>(index);
          // Interpolates linearly between neighbouring table entries. Because distance is below
          // kZeroCrossings, i + 1 stays within the computed entries.
          const double weight = table[i] + (table[i + 1] - table[i]) * (index - i);
          sum += weight * SampleAt(k, c);
          weight_sum += weight;
        }
        // Normalising keeps DC gain at exactly one whatever the phase.
        const double value = weight_sum != 0.0 ? sum / weight_sum : 0.0;
        // Rounds and saturates to the 16-bit range before converting back to T.
        dst[n * channels_ + c] = static_cast<T>(std::clamp(std::lround(value), -32768L, 32767L));
      }
    }
    total_out_ = target_out;
    DropUnneededHistory();
    // Returns the number of samples written, which is frames times channels.
    return static_cast<int>(frames_out * static_cast<int64_t>(channels_));
  }

 private:
  float SampleAt(int64_t frame, size_t channel) const {
    const int64_t offset = frame - history_start_;
    // Frames older than the stored window read as silence.
    if (offset < 0) return 0.0f;
    return history_[static_cast<size_t>(offset) * channels_ + channel];
  }

  void DropUnneededHistory() {
    // Uses the same position formula as Resample for the next output index, so frames before its
    // taps can go. For example, next_whole -10 with half_width_ 18 keeps frames from -28 on.
    const int64_t next_whole = total_out_ * step_num_ / step_den_ - half_width_;
    const int64_t first_needed = next_whole - half_width_;
    const int64_t drop = first_needed - history_start_;
    if (drop <= 0) return;
    history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(drop * channels_));
    history_start_ += drop;
  }

  const int src_rate_;
  const int dst_rate_;
  const size_t channels_;
  int64_t step_num_ = 1;
  int64_t step_den_ = 1;
  double scale_ = 1.0;
  int half_width_ = kZeroCrossings;
  std::vector<float> history_;
  int64_t history_start_ = 0;  // frame index of history_[0]
  // Both counts run from construction; their ratio alone decides how many outputs each call may
  // produce.
  int64_t total_in_ = 0;
  int64_t total_out_ = 0;
};

template <typename T>
PushResampler<T>::PushResampler() = default;

template <typename T>
PushResampler<T>::~PushResampler() = default;

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz,
                                         size_t num_channels) {
  // Rates must lie in 1..kMaxRateHz and channels in 1..kMaxChannels; on failure the current Impl
  // is left as it was.
  if (src_sample_rate_hz <= 0 || dst_sample_rate_hz <= 0 || src_sample_rate_hz > kMaxRateHz ||
      dst_sample_rate_hz > kMaxRateHz || num_channels == 0 || num_channels > kMaxChannels) {
    return -1;
  }
  // Identical parameters keep the existing Impl, so its history and counters carry on across
  // calls.
  if (impl_ && impl_->Matches(src_sample_rate_hz, dst_sample_rate_hz, num_channels)) return 0;
  // Any change discards all buffered history and restarts the counts at zero.
  impl_ = std::make_unique<Impl>(src_sample_rate_hz, dst_sample_rate_hz, num_channels);
  return 0;
}

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  // Calling Resample before a successful InitializeIfNeeded fails with -1.
  if (!impl_) return -1;
  return impl_->Resample(src, src_length, dst, dst_capacity);
}

// Only int16_t is instantiated, which matches the clamp to the 16-bit range in Impl::Resample.
template class PushResampler<int16_t>;

}  // namespace webrtc
