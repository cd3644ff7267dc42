#pragma once

#include <map>
#include <memory>
#include <string>

#include "desktopcapturer.h"

// A window as a video source: "window://" followed by the window's exact title.
class WindowCapturer : public DesktopCapturer {
 public:
  WindowCapturer(const std::string& url, const std::map<std::string, std::string>& opts);
  // Stops capturing before anything of the object is torn down: the capture thread calls into it.
  ~WindowCapturer() override { Stop(); }

  // A capturer already capturing, or null.
  static std::unique_ptr<WindowCapturer> Create(const std::string& url,
                                                const std::map<std::string, std::string>& opts);

 protected:
  // A window not listed yet when the capturer was made (a busy client maps it late), or
  // destroyed and made again, is found by its title.
  bool selectSourceAgain() override { return selectWindowTitled(m_title); }

 private:
  std::string m_title;
};
