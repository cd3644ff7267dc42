/*
 * Runs XOpenDisplay on a detached thread while the caller waits on a condition variable for at
 * most the limit. The caller and the thread share a PendingOpen, and exactly one of them ends up
 * owning the Display. If the flag `finished` is seen in time, the caller returns the display. If
 * not, the caller marks the open abandoned, and the thread closes whatever it gets. `stuck_opens`
 * counts abandoned opens whose threads have not yet returned, and new opens are refused while it
 * is at the cap.
 */
#include "capture/x11/x_display_opener.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture/x11/x_extension_records_mutex.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Opens given up on whose thread is still inside Xlib.
std::atomic<int> stuck_opens{0};
// With two opens still stuck, a third call fails at once without starting a thread.
constexpr int kMaxStuckOpens = 2;

// Shared by the caller and the opening thread; whichever finishes last frees
// it.
struct PendingOpen {
  std::mutex mutex;
  // Each side holds its own shared_ptr, so the struct outlives whichever side leaves first.
  std::condition_variable finished_cond;
  bool finished = false;
  bool abandoned = false;
  Display* display = nullptr;
};

void RunOpen(const std::shared_ptr<PendingOpen>& pending,
             const std::string& display_name) {
  Display* display =
      XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    // `abandoned` is read under the same lock that sets `finished`, so the caller cannot both
    // return this display and leave it to this thread.
    abandoned = pending->abandoned;
    pending->display = display;
    pending->finished = true;
  }
  pending->finished_cond.notify_all();
  if (abandoned) {
    if (display) {
      // Closing leaves the extension lists, so it holds the same mutex as every other
      // XCloseDisplay.
      MutexLock lock(&internal::XExtensionRecordsMutex());
      XCloseDisplay(display);
    }
    // Balances the increment the caller made when it gave up.
    stuck_opens.fetch_sub(1);
    RTC_LOG(LS_WARNING) << "A late connection to the X display "
                        << (display_name.empty() ? "(default)" : display_name)
                        << " ended after its caller gave up";
  }
}

}  // namespace

Display* OpenXDisplayWithin(const std::string& display_name, TimeDelta limit) {
  const char* shown_name =
      display_name.empty() ? "(default)" : display_name.c_str();
  if (stuck_opens.load() >= kMaxStuckOpens) {
    RTC_LOG(LS_ERROR) << "The X display " << shown_name
                      << " is not answering: earlier connections still hang";
    return nullptr;
  }
  auto pending = std::make_shared<PendingOpen>();
  try {
    // `display_name` is captured by value, so the thread does not depend on the caller's string
    // lasting.
    std::thread opener([pending, display_name] { RunOpen(pending, display_name); });
    pthread_setname_np(opener.native_handle(), "XDisplayOpen");
    opener.detach();
  } catch (const std::system_error& error) {
    RTC_LOG(LS_ERROR) << "No thread to open the X display " << shown_name
                      << ": " << error.what();
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate is checked under the lock, so a thread that finishes just at the deadline is
  // still seen as finished.
  const bool finished = pending->finished_cond.wait_for(
      lock, std::chrono::microseconds(limit.us()),
      [&] { return pending->finished; });
  if (finished)
    return pending->display;
  // Set while the lock is still held from the wait, before the thread can read it.
  pending->abandoned = true;
  stuck_opens.fetch_add(1);
  RTC_LOG(LS_ERROR) << "The X display " << shown_name << " did not accept a "
                    << "connection within " << limit.ms() << " ms";
  return nullptr;
}

}  // namespace webrtc
