#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/notifier.h"
#include "api/video/i420_buffer.h"
#include "media/base/video_broadcaster.h"
#include "rtc_base/time_utils.h"

namespace engine_bench {

// Bits of the capture time drawn into the top rows of every frame: the wall-clock
// milliseconds modulo 2^32, most significant bit first, one block per bit.
constexpr int kStampBits = 32;
constexpr int kStampRows = 32;

// Draws the capture time into the picture: kStampBits blocks across the top
// kStampRows rows, white for 1 and black for 0. A viewer that reads the blocks
// back and compares them with its own wall clock measures the latency from
// capture to display (both ends on one machine share the clock).
inline void DrawTimestampStrip(webrtc::I420Buffer& buffer, uint32_t stamp_ms) {
  const int block_width = buffer.width() / kStampBits;
  for (int y = 0; y < kStampRows && y < buffer.height(); ++y) {
    uint8_t* row = buffer.MutableDataY() + y * buffer.StrideY();
    for (int x = 0; x < buffer.width(); ++x) {
      const int bit = x / block_width;
      const bool one =
          bit < kStampBits && ((stamp_ms >> (kStampBits - 1 - bit)) & 1u);
      row[x] = one ? 235 : 16;
    }
  }
  for (int y = 0; y < kStampRows / 2 && y < (buffer.height() + 1) / 2; ++y) {
    for (int x = 0; x < (buffer.width() + 1) / 2; ++x) {
      buffer.MutableDataU()[y * buffer.StrideU() + x] = 128;
      buffer.MutableDataV()[y * buffer.StrideV() + x] = 128;
    }
  }
}

inline uint32_t WallClockMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A live camera stand-in: a moving pattern at a fixed rate, drawn on a thread of
// its own while it has sinks, with the capture time stamped into the top rows.
class TimestampVideoSource
    : public webrtc::Notifier<webrtc::VideoTrackSourceInterface> {
 public:
  TimestampVideoSource(int width, int height, int fps)
      : width_(width), height_(height), fps_(fps), thread_([this] { Run(); }) {}
  ~TimestampVideoSource() override {
    running_.store(false);
    thread_.join();
  }

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }
  bool GetStats(Stats* stats) override {
    stats->input_width = width_;
    stats->input_height = height_;
    return true;
  }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(
      rtc::VideoSinkInterface<webrtc::RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(
      rtc::VideoSinkInterface<webrtc::RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    broadcaster_.RemoveSink(sink);
  }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    int n = 0;
    while (running_.load()) {
      next += std::chrono::microseconds(1'000'000 / fps_);
      std::this_thread::sleep_until(next);
      if (!broadcaster_.frame_wanted())
        continue;
      rtc::scoped_refptr<webrtc::I420Buffer> buffer =
          webrtc::I420Buffer::Create(width_, height_);
      ++n;
      for (int y = kStampRows; y < height_; ++y) {
        uint8_t* row = buffer->MutableDataY() + y * buffer->StrideY();
        for (int x = 0; x < width_; ++x)
          row[x] = static_cast<uint8_t>(x + y + n * 4);
      }
      for (int y = kStampRows / 2; y < (height_ + 1) / 2; ++y) {
        for (int x = 0; x < (width_ + 1) / 2; ++x) {
          buffer->MutableDataU()[y * buffer->StrideU() + x] =
              static_cast<uint8_t>(128 + n);
          buffer->MutableDataV()[y * buffer->StrideV() + x] =
              static_cast<uint8_t>(128 - n);
        }
      }
      DrawTimestampStrip(*buffer, WallClockMs());
      broadcaster_.OnFrame(webrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_timestamp_us(rtc::TimeMicros())
                               .build());
    }
  }

  const int width_;
  const int height_;
  const int fps_;
  rtc::VideoBroadcaster broadcaster_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace engine_bench
