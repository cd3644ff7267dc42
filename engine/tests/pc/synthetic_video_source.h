/*
 * Supplies test media from free-running threads: a video source that paints a moving pattern at a
 * fixed frame rate and hands each frame to a broadcaster, and an audio source that writes a 440 Hz
 * sine into 10 ms blocks and feeds every registered sink under a mutex. Each object starts its
 * thread in its constructor, then stops it in its destructor by clearing an atomic flag and
 * joining. The thread therefore runs for the object's whole life whether or not sinks exist; video
 * frames are simply not built while no sink wants one.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "api/notifier.h"
#include "api/video/i420_buffer.h"
#include "media/base/video_broadcaster.h"
#include "rtc_base/time_utils.h"

namespace webrtc::test {

// A video source that draws a moving test pattern at a fixed rate on a thread
// of its own, while it has sinks.
class SyntheticVideoSource : public Notifier<VideoTrackSourceInterface> {
 public:
  // thread_ is declared last, so every other member, including broadcaster_ and running_, is
  // constructed before Run starts reading it.
  SyntheticVideoSource(int width,
                       int height,
                       int fps,
                       VideoRotation rotation = kVideoRotation_0)
      : width_(width),
        height_(height),
        fps_(fps),
        rotation_(rotation),
        thread_([this] { Run(); }) {}
  // Clearing the flag ends the loop after its current sleep, at most one frame period later;
  // joining waits for that before the members Run touches are destroyed.
  ~SyntheticVideoSource() override {
    running_.store(false);
    thread_.join();
  }

  int frames_produced() const { return frames_.load(); }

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
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    broadcaster_.RemoveSink(sink);
  }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
      // Deadlines advance from the previous one rather than from now, so the rate does not drift:
      // at 30 fps each step is 1,000,000 / 30 = 33,333 µs.
      next += std::chrono::microseconds(1'000'000 / fps_);
      std::this_thread::sleep_until(next);
      // No frame is built and frames_ is not advanced while no sink wants one.
      if (!broadcaster_.frame_wanted())
        continue;
      rtc::scoped_refptr<I420Buffer> buffer =
          I420Buffer::Create(width_, height_);
      // fetch_add returns the old count, so the first frame uses n = 0; the luma value x + y + 4n
      // wraps modulo 256, shifting the diagonal ramp four levels per frame.
      const int n = frames_.fetch_add(1);
      for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
          buffer->MutableDataY()[y * buffer->StrideY() + x] =
              static_cast<uint8_t>(x + y + n * 4);
        }
      }
      // Chroma planes are half size rounded up, e.g. a width of 321 gives 161 columns; U rises and
      // V falls by one per frame, wrapping as uint8.
      for (int y = 0; y < (height_ + 1) / 2; ++y) {
        for (int x = 0; x < (width_ + 1) / 2; ++x) {
          buffer->MutableDataU()[y * buffer->StrideU() + x] =
              static_cast<uint8_t>(128 + n);
          buffer->MutableDataV()[y * buffer->StrideV() + x] =
              static_cast<uint8_t>(128 - n);
        }
      }
      broadcaster_.OnFrame(VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_timestamp_us(rtc::TimeMicros())
                               .set_rotation(rotation_)
                               .build());
    }
  }

  const int width_;
  const int height_;
  const int fps_;
  const VideoRotation rotation_;
  rtc::VideoBroadcaster broadcaster_;
  std::atomic<int> frames_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A source of a 440 Hz tone in 10 ms blocks of 16-bit PCM.
class ToneAudioSource : public Notifier<AudioSourceInterface> {
 public:
  ToneAudioSource(int sample_rate, size_t channels)
      : sample_rate_(sample_rate),
        channels_(channels),
        thread_([this] { Run(); }) {}
  ~ToneAudioSource() override {
    running_.store(false);
    thread_.join();
  }
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void AddSink(AudioTrackSinkInterface* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(sink);
  }
  void RemoveSink(AudioTrackSinkInterface* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(sinks_, sink);
  }
  size_t sink_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.size();
  }

 private:
  void Run() {
    // A hundredth of the rate is 10 ms per channel: 44100 Hz gives 441 frames, stored interleaved
    // across channels_.
    const size_t frames = static_cast<size_t>(sample_rate_ / 100);
    std::vector<int16_t> block(frames * channels_);
    auto next = std::chrono::steady_clock::now();
    uint64_t position = 0;
    while (running_.load()) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      // position carries across blocks, so the sine continues smoothly from one block to the next;
      // amplitude 8000 stays well inside int16.
      for (size_t i = 0; i < frames; ++i, ++position) {
        const auto value = static_cast<int16_t>(
            8000 * std::sin(2 * 3.14159265 * 440.0 *
                            static_cast<double>(position) / sample_rate_));
        for (size_t c = 0; c < channels_; ++c)
          block[i * channels_ + c] = value;
      }
      // Delivery holds the same mutex as AddSink and RemoveSink, so once RemoveSink returns that
      // sink is not called again.
      std::lock_guard<std::mutex> lock(mutex_);
      for (AudioTrackSinkInterface* sink : sinks_) {
        // Arguments are 16 bits per sample, the rate, the channel count and the frames per
        // channel.
        sink->OnData(block.data(), 16, sample_rate_, channels_, frames);
      }
    }
  }

  const int sample_rate_;
  const size_t channels_;
  std::mutex mutex_;
  std::vector<AudioTrackSinkInterface*> sinks_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace webrtc::test
