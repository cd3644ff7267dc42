#pragma once

#include <map>
#include <memory>
#include <string>

#include "desktopcapturer.h"

// A screen as a video source: "screen://" followed by the id that the screen list gives
// ("screen://" alone captures the whole desktop).
class ScreenCapturer : public DesktopCapturer {
 public:
  ScreenCapturer(const std::string& url, const std::map<std::string, std::string>& opts);
  // Stops capturing before anything of the object is torn down: the capture thread calls into it.
  ~ScreenCapturer() override { Stop(); }

  // A capturer already capturing, or null.
  static std::unique_ptr<ScreenCapturer> Create(const std::string& url,
                                                const std::map<std::string, std::string>& opts);
};
