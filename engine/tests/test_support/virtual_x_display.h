#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace webrtc::test {

class TestXWindow;

// An Xvfb server on a free display number, optionally with a window manager,
// for capture tests. Every process it starts is ended by its pid when the
// display is destroyed.
class VirtualXDisplay {
 public:
  // Null when Xvfb cannot be started (for example, not installed).
  static std::unique_ptr<VirtualXDisplay> Start(int width,
                                                int height,
                                                bool with_window_manager,
                                                int depth = 24);
  ~VirtualXDisplay();
  VirtualXDisplay(const VirtualXDisplay&) = delete;
  VirtualXDisplay& operator=(const VirtualXDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

  // Starts an X program on the display; it is ended with the display. False
  // when it cannot be started (for example, not installed).
  bool StartClient(const std::vector<std::string>& argv);

  // Ends the X server, leaving clients with a broken connection.
  void StopServer();

 private:
  VirtualXDisplay() = default;
  bool WaitForWindowManager();

  std::string name_;
  pid_t server_pid_ = -1;
  pid_t window_manager_pid_ = -1;
  std::vector<pid_t> client_pids_;
  std::unique_ptr<TestXWindow> probe_window_;
};

// A top-level window filled with one colour, on its own connection to the
// display.
class TestXWindow {
 public:
  // `rgb` is 0xRRGGBB. Null when the display cannot be opened or, with
  // `wait_until_managed`, the window manager did not take the window within a
  // few seconds.
  static std::unique_ptr<TestXWindow> Create(const std::string& display_name,
                                             const std::string& title,
                                             int x,
                                             int y,
                                             int width,
                                             int height,
                                             uint32_t rgb,
                                             bool wait_until_managed);
  ~TestXWindow();
  TestXWindow(const TestXWindow&) = delete;
  TestXWindow& operator=(const TestXWindow&) = delete;

  uint64_t id() const;
  void Unmap();
  void Destroy();

 private:
  struct Impl;
  explicit TestXWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webrtc::test
