/*
 * Opens a PulseAudio context on a threaded main loop of its own and answers device listings by
 * sending asynchronous introspection requests and blocking until they end. Each query takes the
 * main loop's lock through Lock and starts an operation whose callback fills a query struct on the
 * caller's stack and signals the loop. It then waits in AwaitLocked, which also gives up once the
 * context leaves a good state. A connection exists only after Connect succeeded, through Open, and
 * the destructor disconnects the context under the lock before it stops and frees the loop.
 */
#include "modules/audio_device/linux/pulse_connection.h"

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Wakes the threads blocked in pa_threaded_mainloop_wait; the callbacks run on the loop thread,
// which already holds the lock, so the woken waiter re-checks its own condition.
void SignalMainloop(pa_threaded_mainloop* mainloop) {
  pa_threaded_mainloop_signal(mainloop, 0);
}

// Lives on the caller's stack, so it must outlive the list operation; AwaitLocked does not return
// while that operation still runs. Monitors are kept apart only so that a default source which is
// a monitor still gets a description.
struct ListQuery {
  pa_threaded_mainloop* mainloop;
  std::vector<PulseDevice> listed;
  std::vector<PulseDevice> monitors;
};

// Called once per source, then once with eol nonzero, which also covers the error end, where info
// is not read; only that last call signals. A null name or description becomes an empty string.
void OnSourceInfo(pa_context*, const pa_source_info* info, int eol,
                  void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol) {
    SignalMainloop(query->mainloop);
    return;
  }
  PulseDevice device{info->name ? info->name : "",
                     info->description ? info->description : ""};
  // Monitors of sinks are not recording devices.
  if (info->monitor_of_sink == PA_INVALID_INDEX)
    query->listed.push_back(std::move(device));
  else
    query->monitors.push_back(std::move(device));
}

// Sinks have no monitor split, so every sink goes into listed.
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol,
                void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol) {
    SignalMainloop(query->mainloop);
    return;
  }
  query->listed.push_back({info->name ? info->name : "",
                           info->description ? info->description : ""});
}

// source chooses the default source's name over the default sink's; name stays empty when the
// server sends no info.
struct DefaultQuery {
  pa_threaded_mainloop* mainloop;
  bool source;
  std::string name;
};

// info is null when the request fails; name then stays empty, but the waiter is still signalled so
// it wakes to see the operation ended.
void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<DefaultQuery*>(userdata);
  if (info) {
    const char* name =
        query->source ? info->default_source_name : info->default_sink_name;
    query->name = name ? name : "";
  }
  SignalMainloop(query->mainloop);
}

// Linear search by server name; no match yields "", which callers read as "not found here".
std::string DescriptionOf(const std::string& name,
                          const std::vector<PulseDevice>& devices) {
  for (const PulseDevice& device : devices) {
    if (device.name == name)
      return device.description;
  }
  return std::string();
}

}  // namespace

PulseConnection::PulseConnection() = default;

// The constructor is private so no connection is handed out before Connect succeeds; on failure
// the unique_ptr's destructor releases whatever Connect had made.
std::unique_ptr<PulseConnection> PulseConnection::Open(
    const char* client_name) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  if (!connection->Connect(client_name))
    return nullptr;
  return connection;
}

// The loop thread is started before the context exists so the state callback has a loop to run on;
// on any failure mainloop_ and perhaps context_ stay set for the destructor.
bool PulseConnection::Connect(const char* client_name) {
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_)
    return false;
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    return false;
  }
  Lock lock(*this);
  context_ =
      pa_context_new(pa_threaded_mainloop_get_api(mainloop_), client_name);
  if (!context_)
    return false;
  pa_context_set_state_callback(
      context_,
      [](pa_context*, void* mainloop) {
        SignalMainloop(static_cast<pa_threaded_mainloop*>(mainloop));
      },
      mainloop_);
  // PA_CONTEXT_NOAUTOSPAWN keeps a server from being started when none runs; the null server
  // argument means the default server.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    RTC_LOG(LS_WARNING) << "PulseAudio: cannot connect: "
                        << pa_strerror(pa_context_errno(context_));
    return false;
  }
  // pa_threaded_mainloop_wait releases the lock while asleep and is woken by the state callback at
  // each state change, until READY or a failed or terminated state.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY)
      return true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      RTC_LOG(LS_WARNING) << "PulseAudio: no server: "
                          << pa_strerror(pa_context_errno(context_));
      return false;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
}

// Nothing to undo when the loop never started. The state callback is cleared before disconnecting
// so no later state change signals; the lock is dropped before pa_threaded_mainloop_stop, which
// must not be called with it held.
PulseConnection::~PulseConnection() {
  if (!mainloop_)
    return;
  {
    Lock lock(*this);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection)
    : mainloop_(connection.mainloop_) {
  pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() {
  pa_threaded_mainloop_unlock(mainloop_);
}

bool PulseConnection::AliveLocked() const {
  return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

// A null operation means the request was never sent. Each wake re-checks the context: once it has
// failed, the operation is cancelled so its callback no longer writes the query. The operation is
// unreferenced on every path, and success needs both a finished operation and a live context.
bool PulseConnection::AwaitLocked(pa_operation* operation) {
  if (!operation)
    return false;
  bool done = true;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!AliveLocked()) {
      pa_operation_cancel(operation);
      done = false;
      break;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
  if (pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
    done = false;
  pa_operation_unref(operation);
  return done && AliveLocked();
}

// Returns "" when the server has no default of that kind; nullopt only when the request fails.
std::optional<std::string> PulseConnection::DefaultNameLocked(bool source) {
  DefaultQuery query{mainloop_, source, {}};
  if (!AwaitLocked(pa_context_get_server_info(context_, OnServerInfo, &query)))
    return std::nullopt;
  return query.name;
}

// Two round trips under one lock, the default name first and then the list. The default's
// description is looked for among ordinary sources, then among monitors; only non-monitor sources
// are returned as devices.
std::optional<PulseDeviceList> PulseConnection::ListSources() {
  Lock lock(*this);
  if (!AliveLocked())
    return std::nullopt;
  const std::optional<std::string> default_name = DefaultNameLocked(true);
  if (!default_name)
    return std::nullopt;
  ListQuery query{mainloop_, {}, {}};
  if (!AwaitLocked(
          pa_context_get_source_info_list(context_, OnSourceInfo, &query)))
    return std::nullopt;
  PulseDeviceList list;
  list.default_description = DescriptionOf(*default_name, query.listed);
  if (list.default_description.empty())
    list.default_description = DescriptionOf(*default_name, query.monitors);
  list.devices = std::move(query.listed);
  return list;
}

// The description stays empty when the default sink's name is not in the list.
std::optional<PulseDeviceList> PulseConnection::ListSinks() {
  Lock lock(*this);
  if (!AliveLocked())
    return std::nullopt;
  const std::optional<std::string> default_name = DefaultNameLocked(false);
  if (!default_name)
    return std::nullopt;
  ListQuery query{mainloop_, {}, {}};
  if (!AwaitLocked(pa_context_get_sink_info_list(context_, OnSinkInfo, &query)))
    return std::nullopt;
  PulseDeviceList list;
  list.default_description = DescriptionOf(*default_name, query.listed);
  list.devices = std::move(query.listed);
  return list;
}

}  // namespace webrtc::internal
