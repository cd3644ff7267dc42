/*
 * Stores an optional bitrate per spatial and temporal layer, plus a running total sum_ that
 * SetBitrate keeps equal to the sum of all set rates. Out-of-range indices are refused or read as
 * 0.
 */
#include "api/video/video_bitrate_allocation.h"

#include <limits>
#include <sstream>

namespace webrtc {

bool VideoBitrateAllocation::SetBitrate(size_t spatial_index, size_t temporal_index,
                                        uint32_t bitrate_bps) {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return false;
  // The sum is computed in 64 bits, so a change that would pass 2^32-1 is refused and leaves the
  // old values: with a sum of 4e9, replacing 0 with 3e8 fails.
  const uint64_t previous = bitrates_[spatial_index][temporal_index].value_or(0);
  const uint64_t new_sum = uint64_t{sum_} - previous + bitrate_bps;
  if (new_sum > std::numeric_limits<uint32_t>::max()) return false;
  bitrates_[spatial_index][temporal_index] = bitrate_bps;
  sum_ = static_cast<uint32_t>(new_sum);
  return true;
}

bool VideoBitrateAllocation::HasBitrate(size_t spatial_index, size_t temporal_index) const {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return false;
  return bitrates_[spatial_index][temporal_index].has_value();
}

uint32_t VideoBitrateAllocation::GetBitrate(size_t spatial_index, size_t temporal_index) const {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return 0;
  return bitrates_[spatial_index][temporal_index].value_or(0);
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(size_t spatial_index) const {
  if (spatial_index >= kMaxSpatialLayers) return 0;
  uint32_t sum = 0;
  // Each layer sum is part of sum_, which SetBitrate keeps within 32 bits, so this total cannot
  // wrap.
  for (const auto& rate : bitrates_[spatial_index]) sum += rate.value_or(0);
  return sum;
}

bool VideoBitrateAllocation::IsSpatialLayerUsed(size_t spatial_index) const {
  if (spatial_index >= kMaxSpatialLayers) return false;
  for (const auto& rate : bitrates_[spatial_index]) {
    if (rate) return true;
  }
  return false;
}

std::string VideoBitrateAllocation::ToString() const {
  // A zero total prints the empty form, even when some layer is explicitly set to 0.
  if (sum_ == 0) return "VideoBitrateAllocation [ [] ]";
  std::ostringstream out;
  out << "VideoBitrateAllocation [";
  bool first_layer = true;
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    if (!IsSpatialLayerUsed(si)) continue;
    // Layer 0 with rates 100 and 200 plus layer 2 with 50 prints "VideoBitrateAllocation [ [100,
    // 200], [50] ]".
    out << (first_layer ? " [" : ", [");
    first_layer = false;
    bool first_rate = true;
    for (size_t ti = 0; ti < kMaxTemporalStreams; ++ti) {
      if (!bitrates_[si][ti]) continue;
      if (!first_rate) out << ", ";
      first_rate = false;
      out << *bitrates_[si][ti];
    }
    out << "]";
  }
  out << " ]";
  return out.str();
}

}  // namespace webrtc
