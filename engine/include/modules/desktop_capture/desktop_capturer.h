#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capture_types.h"
#include "modules/desktop_capture/desktop_frame.h"

namespace webrtc {

// Captures a screen or a window. A capturer lives on one thread: it is made
// there (or handed over before Start), and Start, CaptureFrame, GetSourceList
// and SelectSource are called there.
class DesktopCapturer {
 public:
  enum class Result {
    // A frame was captured.
    SUCCESS,
    // Nothing was captured this time; a later attempt may succeed.
    ERROR_TEMPORARY,
    // Capturing cannot succeed again (the window is gone, the display is lost,
    // ...).
    ERROR_PERMANENT,
    MAX_VALUE = ERROR_PERMANENT
  };

  // Receives the result of each CaptureFrame.
  class Callback {
   public:
    // Called before the picture is read.
    virtual void OnFrameCaptureStart() {}
    // Called exactly once for each CaptureFrame, before CaptureFrame returns.
    // `frame` is null unless `result` is SUCCESS.
    virtual void OnCaptureResult(Result result,
                                 std::unique_ptr<DesktopFrame> frame) = 0;

   protected:
    virtual ~Callback() = default;
  };

  typedef intptr_t SourceId;

  // A screen or a window that the capturer can capture.
  struct Source {
    SourceId id = 0;
    std::string title;
    int64_t display_id = kInvalidDisplayId;
  };
  typedef std::vector<Source> SourceList;

  virtual ~DesktopCapturer();

  // Stores the callback; called once, before the first CaptureFrame.
  virtual void Start(Callback* callback) = 0;

  // Captures on the calling thread and reports one result to the callback
  // before returning.
  virtual void CaptureFrame() = 0;

  // The screens or windows that can be selected, in the capturer's order. False
  // when they cannot be listed.
  virtual bool GetSourceList(SourceList* sources);

  // Chooses what the next CaptureFrame captures. False when no such source
  // exists.
  virtual bool SelectSource(SourceId id);

  // Null when no capturer can be made (for example without a display).
  static std::unique_ptr<DesktopCapturer> CreateScreenCapturer(
      const DesktopCaptureOptions& options);
  static std::unique_ptr<DesktopCapturer> CreateWindowCapturer(
      const DesktopCaptureOptions& options);
};

// "SUCCESS", "ERROR_TEMPORARY" or "ERROR_PERMANENT".
const char* ResultToString(DesktopCapturer::Result result);

}  // namespace webrtc
