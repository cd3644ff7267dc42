/*
 * Runs an Xvfb server, optionally with openbox and other X programs, and makes one-colour test
 * windows on it. Start spawns Xvfb with a pipe on which the server writes its display number,
 * reads that number, and if asked starts openbox. It then waits until openbox holds the root's
 * redirection and has managed a probe window. Every child pid is kept and ended by Terminate in
 * the destructor. Each TestXWindow keeps its own Xlib connection in Impl.
 */
#include "test_support/virtual_x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace webrtc::test {

namespace {

using Clock = std::chrono::steady_clock;

// Copies this process's environment without any DISPLAY entry and adds DISPLAY only when display
// is not empty, so Xvfb itself starts with no DISPLAY.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::string& display,
            int keep_fd,
            int close_fd) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY="))
      continue;
    env_strings.emplace_back(*e);
  }
  if (!display.empty())
    env_strings.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // Copied because posix_spawnp takes char*, which the strings of a const vector do not give.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy)
    args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  // The child closes the pipe's read end, so Xvfb keeps only the write end it was told of.
  if (close_fd >= 0)
    posix_spawn_file_actions_addclose(&actions, close_fd);
  (void)keep_fd;
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// SIGTERM gets 100 polls 20 ms apart, about two seconds, before SIGKILL and a blocking wait. The
// pid is set to -1, so a second call returns at once.
void Terminate(pid_t& pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  // Bounded wait, then force.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

std::unique_ptr<VirtualXDisplay> VirtualXDisplay::Start(
    int width,
    int height,
    bool with_window_manager,
    int depth) {
  int fds[2];
  if (pipe(fds) != 0)
    return nullptr;
  std::unique_ptr<VirtualXDisplay> display(new VirtualXDisplay());
  // Xvfb picks a free display number itself and writes it to the pipe when it
  // is ready. Without -noreset it resets when its last client leaves, and a
  // client that connects during the reset can wait forever for its answer.
  display->server_pid_ =
      Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
             std::to_string(width) + "x" + std::to_string(height) + "x" +
                 std::to_string(depth),
             "-nolisten", "tcp", "-noreset"},
            "", fds[1], fds[0]);
  // The parent drops its write end at once, so if Xvfb exits, read returns 0 and the loop ends
  // instead of waiting out the deadline.
  close(fds[1]);
  if (display->server_pid_ <= 0) {
    close(fds[0]);
    return nullptr;
  }
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Reads one byte at a time until a newline, polling in 100 ms steps for up to 20 seconds. If
  // Xvfb writes "1\n", number becomes "1" and the name ":1". End of file or a read error stops at
  // once.
  while (Clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0)
      continue;
    char c;
    if (read(fds[0], &c, 1) != 1)
      break;
    if (c == '\n')
      break;
    number += c;
  }
  close(fds[0]);
  if (number.empty())
    return nullptr;  // the destructor ends the server
  display->name_ = ":" + number;
  if (with_window_manager) {
    display->window_manager_pid_ = Spawn({"openbox"}, display->name_, -1, -1);
    // If openbox fails to start or never takes the redirection, returning null lets the destructor
    // end it and Xvfb.
    if (display->window_manager_pid_ <= 0 || !display->WaitForWindowManager())
      return nullptr;
    // Openbox takes the redirection before its event loop runs and misses map
    // requests until then: once a probe window is managed, every later one is.
    // The probe stays: a new client could otherwise get its window id while the
    // window manager still holds the old window's state under that id.
    display->probe_window_ =
        TestXWindow::Create(display->name_, "probe", 0, 0, 10, 10, 0, true);
    if (!display->probe_window_)
      return nullptr;
  }
  return display;
}

// The window manager is ready once it holds the root's substructure
// redirection, which shows in the union of all clients' event masks on the
// root. Windows mapped before that stay unmanaged.
bool VirtualXDisplay::WaitForWindowManager() {
  Display* display = XOpenDisplay(name_.c_str());
  if (!display)
    return false;
  bool ready = false;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!ready && Clock::now() < deadline) {
    // Reaping openbox here ends the wait early if it exits, and clearing its pid keeps the
    // destructor from signalling it.
    if (waitpid(window_manager_pid_, nullptr, WNOHANG) == window_manager_pid_) {
      window_manager_pid_ = -1;  // it gave up
      break;
    }
    XWindowAttributes attributes;
    // Polled every 20 ms for up to 20 seconds; a failed XGetWindowAttributes counts as not ready.
    ready = XGetWindowAttributes(display, DefaultRootWindow(display),
                                 &attributes) &&
            (attributes.all_event_masks & SubstructureRedirectMask);
    if (!ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  return ready;
}

bool VirtualXDisplay::StartClient(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, name_, -1, -1);
  if (pid <= 0)
    return false;
  // Recorded so the destructor ends the program together with the display.
  client_pids_.push_back(pid);
  return true;
}

void VirtualXDisplay::StopServer() {
  Terminate(server_pid_);
}

VirtualXDisplay::~VirtualXDisplay() {
  // The probe's connection closes first, while its server still runs; then the clients, the window
  // manager and lastly Xvfb are ended.
  probe_window_.reset();
  for (pid_t& pid : client_pids_)
    Terminate(pid);
  Terminate(window_manager_pid_);
  Terminate(server_pid_);
}

struct TestXWindow::Impl {
  Display* display = nullptr;
  ::Window window = None;
  ~Impl() {
    if (display)
      XCloseDisplay(display);
  }
};

std::unique_ptr<TestXWindow> TestXWindow::Create(
    const std::string& display_name,
    const std::string& title,
    int x,
    int y,
    int width,
    int height,
    uint32_t rgb,
    bool wait_until_managed) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.c_str());
  if (!impl->display)
    return nullptr;
  Display* display = impl->display;
  XColor colour{};
  // Widens each 8-bit channel of 0xRRGGBB to X's 16 bits by multiplying by 0x101, so 0xff becomes
  // 0xffff and 0x80 becomes 0x8080.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)),
              &colour);
  impl->window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y,
                                     width, height, 0, 0, colour.pixel);
  XStoreName(display, impl->window, title.c_str());
  // Programs name themselves in UTF-8 through _NET_WM_NAME.
  XChangeProperty(
      display, impl->window, XInternAtom(display, "_NET_WM_NAME", False),
      XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
      reinterpret_cast<const unsigned char*>(title.data()),
      static_cast<int>(title.size()));
  XSizeHints hints{};
  // USPosition and PPosition mark x and y as a requested position for the window manager to
  // honour.
  hints.flags = USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(display, impl->window, &hints);
  XMapWindow(display, impl->window);
  // Flushes the map request and waits for the server, so polling starts after the window is
  // mapped.
  XSync(display, False);
  if (wait_until_managed) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    bool managed = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto remap_at = Clock::now() + std::chrono::milliseconds(500);
    while (!managed && Clock::now() < deadline) {
      // A window manager that is still starting may miss the first map request.
      if (Clock::now() > remap_at) {
        XUnmapWindow(display, impl->window);
        XMapWindow(display, impl->window);
        XSync(display, False);
        remap_at = Clock::now() + std::chrono::milliseconds(500);
      }
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      // Reads up to two 32-bit items of WM_STATE. The first is the window's state, and 1 means
      // normal, set by the window manager once it manages the window.
      if (XGetWindowProperty(display, impl->window, wm_state, 0, 2, False,
                             wm_state, &type, &format, &count, &after,
                             &data) == Success) {
        managed = type == wm_state && count >= 1 &&
                  *reinterpret_cast<long*>(data) == 1;
      }
      if (data)
        XFree(data);
      if (!managed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Returning null destroys impl, whose destructor closes the connection the window was made on.
    if (!managed)
      return nullptr;
  }
  return std::unique_ptr<TestXWindow>(new TestXWindow(std::move(impl)));
}

TestXWindow::TestXWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestXWindow::~TestXWindow() = default;

uint64_t TestXWindow::id() const {
  return impl_->window;
}

void TestXWindow::Unmap() {
  XUnmapWindow(impl_->display, impl_->window);
  XSync(impl_->display, False);
}

void TestXWindow::Destroy() {
  // Setting window to None makes a second Destroy return at once; the connection stays open until
  // the object goes.
  if (impl_->window == None)
    return;
  XDestroyWindow(impl_->display, impl_->window);
  XSync(impl_->display, False);
  impl_->window = None;
}

}  // namespace webrtc::test
