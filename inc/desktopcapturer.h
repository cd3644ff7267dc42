#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "VideoSource.h"
#include "common_video/i420_buffer_pool.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "rtc_base/event.h"

// Captures a screen or a window through the media library's platform capturer on a thread of
// its own, converts each picture to I420, scales it when the "width" or "height" option asks
// for a size, and hands it to the sinks.
//
// Options: "width", "height" (the output size; with one of them the other keeps the aspect
// ratio) and "fps" (at most that many captures per second). Without it, and whatever it says,
// the capture rate also stays within the maximum frame rate that the sinks want; with no such
// limit one capture follows the other at once. A malformed number makes the constructor throw std::invalid_argument or
// std::out_of_range.
//
// Threads: made and started on the requesting thread; Run, the platform capturer and the
// delivery to the sinks on the capture thread; destroyed on any thread but the capture thread.
// Since the capture thread calls the object through its callback interface, the destructor of
// the most derived class calls Stop first.
class DesktopCapturer : public VideoSource, public webrtc::DesktopCapturer::Callback {
 public:
  explicit DesktopCapturer(const std::map<std::string, std::string>& opts);
  ~DesktopCapturer() override;
  DesktopCapturer(const DesktopCapturer&) = delete;
  DesktopCapturer& operator=(const DesktopCapturer&) = delete;

  // False without a platform capturer. The thread facility's error passes to the caller.
  bool Start();
  // Ends the capture thread and waits for it; safe to call more than once.
  void Stop();
  bool IsRunning() const { return m_isrunning; }

  // The requested output size, 0 when none was asked for.
  int width() const { return m_width; }
  int height() const { return m_height; }

  // webrtc::DesktopCapturer::Callback; on the capture thread, inside CaptureFrame.
  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override;

 protected:
  void Run();
  // After a permanent capture error (nothing selected, the selected window gone): chooses the
  // source again; true when capturing may go on at once. On the capture thread.
  virtual bool selectSourceAgain() { return false; }
  // Selects the window with exactly this title, if the platform capturer lists one.
  bool selectWindowTitled(const std::string& title);
  // The pause from the start of one capture to the next; 0 for none.
  int64_t frameIntervalUs() const;
  // The clock that paces captures, and the pause between two of them, which Stop ends early
  // (then true). On the capture thread; tests put a clock of their own in place.
  virtual int64_t nowUs() const;
  virtual bool pause(int64_t us);

  // Members in teardown order: the thread is joined (Stop) before anything else goes.
  std::thread m_capturethread;
  std::unique_ptr<webrtc::DesktopCapturer> m_capturer;
  int m_width = 0;
  int m_height = 0;
  std::atomic<bool> m_isrunning{false};

 private:
  // Wakes the capture thread from a pause when Stop is called.
  rtc::Event m_stopEvent;
  // Pause between two captures when "fps" is set, 0 otherwise.
  int64_t m_frameIntervalUs = 0;
  // Written and read on the capture thread only.
  webrtc::DesktopCapturer::Result m_lastResult = webrtc::DesktopCapturer::Result::SUCCESS;
  // The converted and the scaled pictures, used again from frame to frame (capture thread).
  webrtc::I420BufferPool m_pictures;
  webrtc::I420BufferPool m_scaledPictures;
};

// Reads a numeric option as std::stoi does: leading blanks and a sign accepted, reading stops
// at the first non-digit; throws std::invalid_argument without a digit and std::out_of_range
// beyond 32 bits.
int readIntegerOption(const std::map<std::string, std::string>& opts, const std::string& name,
                      int defaultValue);
