#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "desktopcapturer.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"

namespace testing_support {

// A BGRA picture of one colour whose rows may be longer than the picture; the extra bytes
// of each row hold another colour.
struct PixelStore {
  std::vector<uint8_t> pixels;
};
class SolidFrame : private PixelStore, public webrtc::DesktopFrame {
 public:
  SolidFrame(int width, int height, int stride, uint32_t rgb, uint32_t paddingRgb)
      : PixelStore{std::vector<uint8_t>(static_cast<size_t>(stride) * height)},
        webrtc::DesktopFrame(webrtc::DesktopSize(width, height), stride, pixels.data()) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < stride / kBytesPerPixel; ++x) {
        const uint32_t colour = x < width ? rgb : paddingRgb;
        uint8_t* p = GetFrameDataAtPos(webrtc::DesktopVector(x, y));
        p[0] = colour & 0xff;
        p[1] = (colour >> 8) & 0xff;
        p[2] = (colour >> 16) & 0xff;
        p[3] = 0xff;
      }
    }
  }
};

// A platform capturer that answers every capture with the same scripted result.
class FakePlatformCapturer : public webrtc::DesktopCapturer {
 public:
  struct Script {
    Result result = Result::SUCCESS;
    int width = 64;
    int height = 48;
    int stride = 64 * 4;
    uint32_t rgb = 0xff0000;
    uint32_t paddingRgb = 0x00ff00;
  };
  struct Counters {
    std::atomic<int> captures{0};
    std::atomic<bool> destroyed{false};
  };

  FakePlatformCapturer(const Script& script, Counters* counters)
      : m_script(script), m_counters(counters) {}
  ~FakePlatformCapturer() override { m_counters->destroyed = true; }

  void Start(Callback* callback) override { m_callback = callback; }
  void CaptureFrame() override {
    ++m_counters->captures;
    if (m_script.result != Result::SUCCESS) {
      m_callback->OnCaptureResult(m_script.result, nullptr);
      return;
    }
    m_callback->OnCaptureResult(
        Result::SUCCESS,
        std::make_unique<SolidFrame>(m_script.width, m_script.height, m_script.stride, m_script.rgb,
                                     m_script.paddingRgb));
  }

 private:
  const Script m_script;
  Counters* const m_counters;
  Callback* m_callback = nullptr;
};

// A clock for the capture thread that moves only when a capture costs time or a pause is taken,
// so that pacing is checked without measuring real time. The first `freePauses` pauses pass at
// once; the next one lasts until the capturer stops.
class ManualPacing {
 public:
  explicit ManualPacing(int freePauses, int64_t captureCostUs = 0)
      : m_freePauses(freePauses), m_captureCostUs(captureCostUs) {}

  int64_t nowUs() const { return m_nowUs; }
  void captured() { m_nowUs += m_captureCostUs; }
  // Records a pause; true when it passes at once (the clock then moves by its length).
  bool pauseIsFree(int64_t us) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauses.push_back(us);
    m_cond.notify_all();
    if (static_cast<int>(m_pauses.size()) > m_freePauses) return false;
    m_nowUs += us;
    return true;
  }
  void stopEndedPause(bool ended) { m_stopEndedPause = ended; }

  bool waitForPauses(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_pauses.size() >= count; });
  }
  std::vector<int64_t> pauses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pauses;
  }
  bool stopEndedPause() const { return m_stopEndedPause; }

 private:
  const int m_freePauses;
  const int64_t m_captureCostUs;
  std::atomic<int64_t> m_nowUs{1000000};
  std::atomic<bool> m_stopEndedPause{false};
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<int64_t> m_pauses;
};

// The program's desktop capturer over a fake platform capturer, paced by real time or by a
// manual clock.
class FakeDesktopCapturer : public DesktopCapturer {
 public:
  FakeDesktopCapturer(const std::map<std::string, std::string>& opts,
                      std::unique_ptr<webrtc::DesktopCapturer> platform,
                      ManualPacing* pacing = nullptr)
      : DesktopCapturer(opts), m_pacing(pacing) {
    m_capturer = std::move(platform);
  }
  ~FakeDesktopCapturer() override { Stop(); }

  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override {
    if (m_pacing) m_pacing->captured();
    DesktopCapturer::OnCaptureResult(result, std::move(frame));
  }

 protected:
  int64_t nowUs() const override { return m_pacing ? m_pacing->nowUs() : DesktopCapturer::nowUs(); }
  bool pause(int64_t us) override {
    if (!m_pacing) return DesktopCapturer::pause(us);
    if (m_pacing->pauseIsFree(us)) return false;
    constexpr int64_t kLongerThanAnyTestUs = 120 * 1000 * 1000;
    const bool stopped = DesktopCapturer::pause(kLongerThanAnyTestUs);
    m_pacing->stopEndedPause(stopped);
    return stopped;
  }

 private:
  ManualPacing* const m_pacing;
};

// Collects the frames that reach a sink.
class FrameCollector : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
    m_cond.notify_all();
  }

  bool waitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
  }

  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<webrtc::VideoFrame> m_frames;
};

}  // namespace testing_support
