#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace webrtc {

constexpr size_t kMaxSpatialLayers = 5;
constexpr size_t kMaxTemporalStreams = 4;

// Bitrates per spatial and temporal layer, in bits per second.
class VideoBitrateAllocation {
 public:
  VideoBitrateAllocation() = default;

  // False (and nothing set) when the indexes are out of range or the sum would overflow.
  bool SetBitrate(size_t spatial_index, size_t temporal_index, uint32_t bitrate_bps);
  bool HasBitrate(size_t spatial_index, size_t temporal_index) const;
  uint32_t GetBitrate(size_t spatial_index, size_t temporal_index) const;
  uint32_t GetSpatialLayerSum(size_t spatial_index) const;
  bool IsSpatialLayerUsed(size_t spatial_index) const;

  uint32_t get_sum_bps() const { return sum_; }
  uint32_t get_sum_kbps() const { return (sum_ + 500) / 1000; }

  // "VideoBitrateAllocation [ [] ]" when empty, else "VideoBitrateAllocation [ [b0, b1], [c0] ]".
  std::string ToString() const;

  bool operator==(const VideoBitrateAllocation&) const = default;

 private:
  uint32_t sum_ = 0;
  std::optional<uint32_t> bitrates_[kMaxSpatialLayers][kMaxTemporalStreams];
};

}  // namespace webrtc
