#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webrtc::internal {

// One PulseAudio device, by its server name and its description.
struct PulseDevice {
  std::string name;
  std::string description;
};

// The devices of one direction: every source that is not the monitor of a
// sink (or every sink), and the description of the server's default one.
struct PulseDeviceList {
  std::string default_description;
  std::vector<PulseDevice> devices;
};

// A connection to the PulseAudio server, with a threaded main loop of its
// own. Queries may be made from any thread; each waits for its answer, or for
// the connection to fail, so none can hang once the server has gone.
class PulseConnection {
 public:
  // Null when no server answers (a server is never started for us).
  static std::unique_ptr<PulseConnection> Open(const char* client_name);
  ~PulseConnection();

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  std::optional<PulseDeviceList> ListSources();
  std::optional<PulseDeviceList> ListSinks();

  // Holds the main loop's lock for the pulse calls made in its scope.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* const mainloop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  // With the lock held: false once the server connection has failed.
  bool AliveLocked() const;
  // With the lock held: waits for the operation to end; false when it could
  // not be made or the connection failed meanwhile.
  bool AwaitLocked(pa_operation* operation);

 private:
  PulseConnection();
  bool Connect(const char* client_name);
  std::optional<std::string> DefaultNameLocked(bool source);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace webrtc::internal
