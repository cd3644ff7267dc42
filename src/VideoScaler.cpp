/*
 * Crops, scales, rotates and rate-limits decoded video frames, then hands the result to the sinks
 * of m_broadcaster. The constructor reads the output size, rotation, frame rate and region of
 * interest from the options. OnFrame first fits the stored region to each frame and keeps the
 * corrected values for later frames. Native (encoded) frames go on unchanged. Other frames pass
 * withinRate and scaledSize, and are then copied through the buffer pool only when cutting or
 * scaling is needed.
 */
#include "VideoScaler.h"

#include <algorithm>

#include "api/video/i420_buffer.h"
#include "rtc_base/logging.h"

namespace {

// The option as std::stoi reads it, or `fallback` when absent.
int intOption(const std::map<std::string, std::string>& opts, const char* key, int fallback) {
  const auto it = opts.find(key);
  return it == opts.end() ? fallback : std::stoi(it->second);
}

}  // namespace

// Options missing from `opts` keep the members' defaults; a value std::stoi cannot read throws
// std::invalid_argument or std::out_of_range out of the constructor.
VideoScaler::VideoScaler(const std::map<std::string, std::string>& opts) {
  m_width = intOption(opts, "width", 0);
  m_height = intOption(opts, "height", 0);
  // A rotation other than 90, 180 or 270 keeps m_rotation as it was.
  switch (intOption(opts, "rotation", 0)) {
    case 90:
      m_rotation = webrtc::kVideoRotation_90;
      break;
    case 180:
      m_rotation = webrtc::kVideoRotation_180;
      break;
    case 270:
      m_rotation = webrtc::kVideoRotation_270;
      break;
    default:
      break;
  }
  const int fps = intOption(opts, "fps", 0);
  // The interval is whole milliseconds: fps=30 gives 1000/30 = 33, and fps=5000 is capped to 1000,
  // giving 1; fps<=0 leaves the limit off.
  if (fps > 0) m_minInterval = 1000 / std::min(fps, 1000);
  const int roi_x = intOption(opts, "roi_x", 0);
  if (roi_x < 0) {
    RTC_LOG(LS_ERROR) << "Ignore roi_x=" << roi_x << ", it muss be >=0";
  } else {
    m_roi_x = roi_x;
  }
  const int roi_y = intOption(opts, "roi_y", 0);
  if (roi_y < 0) {
    RTC_LOG(LS_ERROR) << "Ignore roi_<=" << roi_y << ", it muss be >=0";
  } else {
    m_roi_y = roi_y;
  }
  // A missing roi_width or roi_height keeps the member default, unlike roi_x and roi_y, which are
  // read with a default of 0.
  if (opts.count("roi_width")) {
    const int roi_width = intOption(opts, "roi_width", 0);
    if (roi_width < 1) {
      RTC_LOG(LS_ERROR) << "Ignore roi_width<=" << roi_width << ", it muss be >0";
    } else {
      m_roi_width = roi_width;
    }
  }
  if (opts.count("roi_height")) {
    const int roi_height = intOption(opts, "roi_height", 0);
    if (roi_height < 1) {
      RTC_LOG(LS_ERROR) << "Ignore roi_height<=" << roi_height << ", it muss be >0";
    } else {
      m_roi_height = roi_height;
    }
  }
}

void VideoScaler::logRegionFit(const RegionFit& fit) const {
  if (fit.clearedX) {
    RTC_LOG(LS_WARNING)
        << "The ROI position protrudes beyond the right edge of the image. Ignore roi_x.";
  }
  if (fit.clearedY) {
    RTC_LOG(LS_WARNING)
        << "The ROI position protrudes beyond the bottom edge of the image. Ignore roi_y.";
  }
  if (fit.clearedWidth) {
    RTC_LOG(LS_WARNING) << "The ROI protrudes beyond the right edge of the image. Ignore roi_width.";
  }
  if (fit.clearedHeight) {
    RTC_LOG(LS_WARNING)
        << "The ROI protrudes beyond the bottom edge of the image. Ignore roi_height.";
  }
}

// Passes a frame when at least m_minInterval has gone by since the last passed one: with an
// interval of 33 and a last pass at 1000, 1020 is dropped (20 < 33) and 1040 passes and becomes
// the new reference. Dropped frames never move the reference.
bool VideoScaler::withinRate(uint32_t timestampMs) {
  if (m_minInterval == 0) return true;
  // A timestamp that goes back (a new stream, a wrap) starts the count again.
  if (m_lastPassed && timestampMs >= *m_lastPassed &&
      timestampMs - *m_lastPassed < static_cast<uint32_t>(m_minInterval)) {
    return false;
  }
  m_lastPassed = timestampMs;
  return true;
}

void VideoScaler::OnFrame(const webrtc::VideoFrame& frame) {
  const int frameWidth = frame.width();
  const int frameHeight = frame.height();
  if (frameWidth < 1 || frameHeight < 1) return;

  // The region fitted to this frame is written back, so a correction made for one frame size also
  // holds for the next frames.
  ScalerRegion region{m_roi_x, m_roi_y, m_roi_width, m_roi_height};
  logRegionFit(fitRegion(region, frameWidth, frameHeight));
  m_roi_x = region.x;
  m_roi_y = region.y;
  m_roi_width = region.width;
  m_roi_height = region.height;

  // An encoded frame passed through goes on whole: dropping one would break every frame
  // predicted from it, so the rate limit is the source's own.
  if (frame.video_frame_buffer()->type() == webrtc::VideoFrameBuffer::Type::kNative) {
    m_broadcaster.OnFrame(frame);
    return;
  }

  if (!withinRate(frame.timestamp())) return;

  const auto size = scaledSize(region, m_width, m_height);
  if (!size) {
    // A size that would be empty, negative or absurd never reaches an allocation.
    if (m_refusedWidth != region.width || m_refusedHeight != region.height) {
      RTC_LOG(LS_ERROR) << "Cannot scale a region of " << region.width << "x" << region.height
                        << " to width=" << m_width << " height=" << m_height
                        << ": frames skipped";
      m_refusedWidth = region.width;
      m_refusedHeight = region.height;
    }
    return;
  }
  const auto [width, height] = *size;
  // whole means that no crop is needed; the scaled size still decides whether a copy is made.
  const bool whole = region.width == frameWidth && region.height == frameHeight;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> output_buffer;
  if (whole && width == frameWidth && height == frameHeight) {
    // Nothing to cut or scale: the sinks share the decoded picture.
    output_buffer = frame.video_frame_buffer();
  } else {
    const rtc::scoped_refptr<webrtc::I420BufferInterface> input =
        frame.video_frame_buffer()->ToI420();
    if (!input) return;
    const rtc::scoped_refptr<webrtc::I420Buffer> scaled = m_pool.CreateBuffer(width, height);
    if (whole) {
      RTC_LOG(LS_VERBOSE) << "scale: " << width << "x" << height;
      scaled->ScaleFrom(*input);
    } else {
      RTC_LOG(LS_VERBOSE) << "crop:" << region.x << "x" << region.y << " " << region.width << "x"
                          << region.height << " scale: " << width << "x" << height;
      scaled->CropAndScaleFrom(*input, region.x, region.y, region.width, region.height);
    }
    output_buffer = scaled;
  }
  // The id is the low 16 bits of the RTP timestamp, and the microsecond timestamp comes from the
  // render time in milliseconds.
  const webrtc::VideoFrame output = webrtc::VideoFrame::Builder()
                                        .set_video_frame_buffer(output_buffer)
                                        .set_rotation(m_rotation)
                                        .set_timestamp_rtp(frame.timestamp())
                                        .set_timestamp_us(frame.render_time_ms() * 1000)
                                        .set_id(static_cast<uint16_t>(frame.timestamp() & 0xFFFF))
                                        .build();
  m_broadcaster.OnFrame(output);
}
