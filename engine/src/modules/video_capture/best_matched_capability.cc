/*
 * Picks the capability closest to a request by building, for each one, a tuple of ranks and
 * keeping the lexicographically smallest, the earliest on ties.
 */
#include "modules/video_capture/best_matched_capability.h"

#include <cstdlib>
#include <tuple>

namespace webrtc::internal {
namespace {

// Conversion cost used only as the last tie-breaker: I420 0, YUY2, NV12 and UYVY 1, MJPEG 2, any
// other 3.
int FormatCost(VideoType type) {
  switch (type) {
    case VideoType::kI420:
      return 0;
    case VideoType::kYUY2:
    case VideoType::kNV12:
    case VideoType::kUYVY:
      return 1;
    case VideoType::kMJPEG:
      return 2;
    default:
      return 3;
  }
}

// Smaller is closer: not below the wanted value first, then the distance.
std::tuple<int, int64_t> Distance(int32_t offered, int32_t wanted) {
  // Widened to 64 bits so the difference of extreme int32 values cannot overflow; e.g. offered 720
  // against wanted 1080 gives (1, 360), offered 1080 gives (0, 0).
  const int64_t difference = int64_t{offered} - int64_t{wanted};
  return {difference >= 0 ? 0 : 1, std::llabs(difference)};
}

}  // namespace

int32_t BestMatchedCapability(
    const std::vector<VideoCaptureCapability>& capabilities,
    const VideoCaptureCapability& requested) {
  if (requested.width <= 0 || requested.height <= 0)
    return -1;
  int32_t best = -1;
  // Never compared as it stands: best == -1 lets the first capability in unconditionally.
  auto best_key = std::make_tuple(0, int64_t{0}, 0, int64_t{0}, 0, int64_t{0},
                                  0);
  for (size_t i = 0; i < capabilities.size(); ++i) {
    const VideoCaptureCapability& offered = capabilities[i];
    const auto [height_low, height_gap] =
        Distance(offered.height, requested.height);
    const auto [width_low, width_gap] =
        Distance(offered.width, requested.width);
    const auto [fps_low, fps_gap] = Distance(offered.maxFPS, requested.maxFPS);
    const auto key = std::make_tuple(height_low, height_gap, width_low,
                                     width_gap, fps_low, fps_gap,
                                     FormatCost(offered.videoType));
    // Strict < keeps the earlier index on equal keys. E.g. for 1280x720 wanted, 640x480 ranks (1,
    // 240, …) and 1920x1080 ranks (0, 360, …), so the taller one wins on the first field.
    if (best == -1 || key < best_key) {
      best = static_cast<int32_t>(i);
      best_key = key;
    }
  }
  return best;
}

}  // namespace webrtc::internal
