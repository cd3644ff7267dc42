/*
 * Captures a screen or a window on a thread of its own and delivers each picture as an I420 frame
 * to the sinks of m_broadcaster. Start registers this object as the capturer's callback and starts
 * Run, which calls CaptureFrame in a loop and paces itself from m_lastResult, as recorded by
 * OnCaptureResult. OnCaptureResult converts each picture from ARGB and scales it when a width or
 * height was asked for. Stop ends the loop through m_isrunning and wakes any pause through
 * m_stopEvent. ScreenCapturer and WindowCapturer choose the source from the URL, and their Create
 * returns nullptr when Start fails.
 */
#include "desktopcapturer.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "api/video/i420_buffer.h"
#include "libyuv/convert.h"
#include "libyuv/video_common.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "screencapturer.h"
#include "windowcapturer.h"

namespace {

// After a failed capture the next attempt waits a little, so that a window that is gone does not
// spin the thread and flood the log.
constexpr int64_t kTemporaryErrorPauseUs = 100 * 1000;
// A permanent error without a new source waits a full second.
constexpr int64_t kPermanentErrorPauseUs = 1000 * 1000;

// A requested output size is capped so that a request cannot make giant allocations.
constexpr int64_t kMaxOutputDimension = 8192;

// Both schemes are the prefixes that select a screen id or a window title.
constexpr std::string_view kScreenScheme = "screen://";
constexpr std::string_view kWindowScheme = "window://";

// The size of the delivered frame for a captured picture of width x height. A single requested
// side keeps the aspect ratio.
std::pair<int, int> outputSize(int requestedWidth, int requestedHeight, int width, int height) {
  int64_t outWidth = requestedWidth;
  int64_t outHeight = requestedHeight;
  // A side given as 0 is derived from the other: a request of 1280x0 for a 1920x1080 capture gives
  // 1280*1080/1920 = 720. The products are taken in 64 bits, and each side is clamped to 1..8192.
  if (outWidth == 0) {
    outWidth = outHeight * width / height;
  } else if (outHeight == 0) {
    outHeight = outWidth * height / width;
  }
  return {static_cast<int>(std::clamp<int64_t>(outWidth, 1, kMaxOutputDimension)),
          static_cast<int>(std::clamp<int64_t>(outHeight, 1, kMaxOutputDimension))};
}

// The leading decimal number of a screen id text; 0 without one. Never fails.
webrtc::DesktopCapturer::SourceId readScreenId(const std::string& text) {
  // "2abc" reads as 2, and text without leading digits reads as 0.
  return static_cast<webrtc::DesktopCapturer::SourceId>(std::strtoll(text.c_str(), nullptr, 10));
}

// A negative size counts as 0, that is, as not requested.
int readSizeOption(const std::map<std::string, std::string>& opts, const std::string& name) {
  const int value = readIntegerOption(opts, name, 0);
  if (value < 0) {
    RTC_LOG(LS_WARNING) << "DesktopCapturer ignores the negative option " << name << "=" << value;
    return 0;
  }
  return value;
}

}  // namespace

// A value std::stoi cannot read throws out of this function.
int readIntegerOption(const std::map<std::string, std::string>& opts, const std::string& name,
                      int defaultValue) {
  auto it = opts.find(name);
  return it == opts.end() ? defaultValue : std::stoi(it->second);
}

// fps=25 gives a 40000 us interval; fps<=0 leaves the interval at its default.
DesktopCapturer::DesktopCapturer(const std::map<std::string, std::string>& opts)
    : m_stopEvent(/*manual_reset=*/false, /*initially_signaled=*/false) {
  m_width = readSizeOption(opts, "width");
  m_height = readSizeOption(opts, "height");
  const int fps = readIntegerOption(opts, "fps", 0);
  if (fps > 0) m_frameIntervalUs = 1000000 / fps;
}

// Stop joins the thread before the capturer is released, because Run keeps calling it.
DesktopCapturer::~DesktopCapturer() {
  Stop();
  m_capturer.reset();
}

// Without a capturer Start fails, which makes Create return nullptr. A second call while the
// thread runs changes nothing. m_isrunning is set before the thread starts so that Run enters its
// loop, and it is cleared again if the thread cannot be created.
bool DesktopCapturer::Start() {
  if (!m_capturer) return false;
  if (m_capturethread.joinable()) return true;  // already capturing
  m_isrunning = true;
  m_capturer->Start(this);
  try {
    m_capturethread = std::thread(&DesktopCapturer::Run, this);
  } catch (...) {
    m_isrunning = false;
    throw;
  }
  pthread_setname_np(m_capturethread.native_handle(), "DesktopCapture");
  return true;
}

// Setting the event wakes a pending pause, so stopping does not wait out a frame interval or an
// error pause.
void DesktopCapturer::Stop() {
  m_isrunning = false;
  m_stopEvent.Set();
  if (m_capturethread.joinable()) m_capturethread.join();
}

void DesktopCapturer::Run() {
  RTC_LOG(LS_INFO) << "DesktopCapturer:Run start";
  while (m_isrunning) {
    const int64_t startUs = nowUs();
    m_capturer->CaptureFrame();
    int64_t pauseUs = 0;
    if (m_lastResult == webrtc::DesktopCapturer::Result::ERROR_TEMPORARY) {
      pauseUs = kTemporaryErrorPauseUs;
    } else if (m_lastResult == webrtc::DesktopCapturer::Result::ERROR_PERMANENT) {
      pauseUs = selectSourceAgain() ? kTemporaryErrorPauseUs : kPermanentErrorPauseUs;
    } else {
      // Capture time counts against the interval: with 40000 us wanted and 15000 us spent, the
      // loop waits 25000 us. A negative value means no pause.
      pauseUs = frameIntervalUs() - (nowUs() - startUs);
    }
    if (pauseUs > 0 && m_isrunning) pause(pauseUs);
  }
  RTC_LOG(LS_INFO) << "DesktopCapturer:Run exit";
}

int64_t DesktopCapturer::nowUs() const { return rtc::TimeMicros(); }

// True when Stop's event ended the wait early.
bool DesktopCapturer::pause(int64_t us) { return m_stopEvent.Wait(webrtc::TimeDelta::Micros(us)); }

// The longer interval wins: 25 fps from the options (40000 us) and sinks that want 30 fps (33333
// us) give 40000. A wanted rate of 0, or of 1000 or more, adds no limit.
int64_t DesktopCapturer::frameIntervalUs() const {
  // The sinks' wants cap the rate too: an encoder takes no more than its maximum frame rate,
  // so capturing faster only burns CPU.
  const int wantedFps = m_broadcaster.wants().max_framerate_fps;
  const int64_t wantedIntervalUs = wantedFps > 0 && wantedFps < 1000 ? 1000000 / wantedFps : 0;
  return std::max(m_frameIntervalUs, wantedIntervalUs);
}

void DesktopCapturer::OnCaptureResult(webrtc::DesktopCapturer::Result result,
                                      std::unique_ptr<webrtc::DesktopFrame> frame) {
  RTC_LOG(LS_INFO) << "DesktopCapturer:OnCaptureResult";
  m_lastResult = result;
  if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame) {
    RTC_LOG(LS_ERROR) << "DesktopCapturer:OnCaptureResult capture error:"
                      << static_cast<int>(result);
    return;
  }

  // Rows may be longer than the picture; only the picture's own columns are converted.
  const int width = frame->size().width();
  const int height = frame->rect().height();
  // rowPixels is the row length in pixels, including any padding past the picture.
  const int rowPixels = frame->stride() / webrtc::DesktopFrame::kBytesPerPixel;
  if (width <= 0 || height <= 0 || rowPixels < width) {
    RTC_LOG(LS_ERROR) << "DesktopCapturer:OnCaptureResult conversion error: frame " << width << "x"
                      << height << " with stride " << frame->stride();
    return;
  }
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = m_pictures.CreateBuffer(width, height);
  // The source is described as rowPixels wide, and a crop of the buffer's width starting at column
  // 0 keeps only the picture's own columns.
  const int conversionResult = libyuv::ConvertToI420(
      frame->data(), 0, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
      buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), 0, 0, rowPixels, height,
      buffer->width(), buffer->height(), libyuv::kRotate0, libyuv::FOURCC_ARGB);
  if (conversionResult < 0) {
    RTC_LOG(LS_ERROR) << "DesktopCapturer:OnCaptureResult conversion error:" << conversionResult;
    return;
  }
  webrtc::VideoFrame videoFrame(buffer, webrtc::kVideoRotation_0, rtc::TimeMicros());

  // Without a requested size the converted picture goes out as it is.
  if (m_width == 0 && m_height == 0) {
    m_broadcaster.OnFrame(videoFrame);
    return;
  }
  const auto [outWidth, outHeight] =
      outputSize(m_width, m_height, videoFrame.width(), videoFrame.height());
  rtc::scoped_refptr<webrtc::I420Buffer> scaled =
      m_scaledPictures.CreateBuffer(outWidth, outHeight);
  scaled->ScaleFrom(*videoFrame.video_frame_buffer()->ToI420());
  m_broadcaster.OnFrame(webrtc::VideoFrame::Builder()
                            .set_video_frame_buffer(scaled)
                            .set_rotation(webrtc::kVideoRotation_0)
                            .set_timestamp_us(rtc::TimeMicros())
                            .build());
}

// Selects the first source whose title matches exactly; it fails when no capturer exists, the list
// cannot be read, or no title matches.
bool DesktopCapturer::selectWindowTitled(const std::string& title) {
  webrtc::DesktopCapturer::SourceList sources;
  if (!m_capturer || !m_capturer->GetSourceList(&sources)) return false;
  for (const auto& source : sources) {
    if (source.title == title) {
      RTC_LOG(LS_INFO) << "WindowCapturer source:" << source.id << " title:" << source.title;
      return m_capturer->SelectSource(source.id);
    }
  }
  return false;
}

// The text after the scheme is read as a screen id. An empty one keeps the whole desktop, and an
// id that matches no listed source leaves the capturer's default source selected.
ScreenCapturer::ScreenCapturer(const std::string& url,
                               const std::map<std::string, std::string>& opts)
    : DesktopCapturer(opts) {
  m_capturer =
      webrtc::DesktopCapturer::CreateScreenCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
  webrtc::DesktopCapturer::SourceList sources;
  if (!m_capturer || !m_capturer->GetSourceList(&sources)) return;
  const size_t schemeLength = kScreenScheme.size();
  const std::string idText = url.size() > schemeLength ? url.substr(schemeLength) : std::string();
  if (idText.empty()) return;  // the whole desktop
  const webrtc::DesktopCapturer::SourceId id = readScreenId(idText);
  for (const auto& source : sources) {
    RTC_LOG(LS_ERROR) << "ScreenCapturer source:" << source.id << " title:" << source.title;
    if (source.id == id) {
      m_capturer->SelectSource(source.id);
      break;
    }
  }
}

// Returns nullptr when no capturer could be made, since Start then fails.
std::unique_ptr<ScreenCapturer> ScreenCapturer::Create(
    const std::string& url, const std::map<std::string, std::string>& opts) {
  auto capturer = std::make_unique<ScreenCapturer>(url, opts);
  if (!capturer->Start()) return nullptr;
  return capturer;
}

WindowCapturer::WindowCapturer(const std::string& url,
                               const std::map<std::string, std::string>& opts)
    : DesktopCapturer(opts) {
  // A URL without the window scheme leaves m_capturer empty, so Create returns nullptr.
  if (url.rfind(kWindowScheme, 0) != 0) return;
  m_capturer =
      webrtc::DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
  m_title = url.substr(kWindowScheme.size());
  // A missing window does not stop creation; the title stays in m_title.
  if (m_capturer && !selectWindowTitled(m_title)) {
    RTC_LOG(LS_WARNING) << "WindowCapturer: no window titled \"" << m_title
                        << "\" yet: looking again while capturing";
  }
}

std::unique_ptr<WindowCapturer> WindowCapturer::Create(
    const std::string& url, const std::map<std::string, std::string>& opts) {
  auto capturer = std::make_unique<WindowCapturer>(url, opts);
  if (!capturer->Start()) {
    RTC_LOG(LS_WARNING) << "Failed to create WindowCapturer";
    return nullptr;
  }
  return capturer;
}
