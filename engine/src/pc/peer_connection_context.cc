/*
 * Holds what a factory's peer connections share and makes the process's shared transport on
 * demand. The constructor ties the encoder pool, the audio stream pool and the local audio router
 * to the worker thread and to the media engine's encoder factory and audio device. AdoptThreads
 * keeps any threads the factory started, so they live as long as the context. shared_transport()
 * makes the transport once, under a mutex, on addresses taken from a field trial or, when the
 * trial lists none, from the host's interfaces.
 */
#include "pc/peer_connection_context.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "pc/transport_path/transport_session.h"
#include "rtc_base/logging.h"
#include "system_wrappers/field_trial.h"
#include "transport/shared_transport.h"

namespace webrtc::internal {

// media_engine_ is declared before encoder_pool_ and local_audio_, so the engine has already been
// moved in when their initialisers dereference it; changing the order of those member declarations
// would break this.
PeerConnectionContext::PeerConnectionContext(
    rtc::Thread* signaling_thread,
    rtc::Thread* worker_thread,
    std::unique_ptr<MediaEngine> media_engine)
    : signaling_thread_(signaling_thread),
      worker_thread_(worker_thread),
      media_engine_(std::move(media_engine)),
      encoder_pool_(media_engine_->video_encoder_factory(), worker_thread),
      audio_streams_(worker_thread),
      local_audio_(new rtc::RefCountedObject<LocalAudioRouter>(
          rtc::scoped_refptr<AudioDeviceModule>(
              media_engine_->audio_device_module()),
          worker_thread)) {}

PeerConnectionContext::~PeerConnectionContext() = default;

// Stored only for ownership: signaling_thread_ and worker_thread_ already point at these threads.
// Either one is null when the caller supplied that thread itself.
void PeerConnectionContext::AdoptThreads(std::unique_ptr<rtc::Thread> signaling,
                                         std::unique_ptr<rtc::Thread> worker) {
  owned_signaling_thread_ = std::move(signaling);
  owned_worker_thread_ = std::move(worker);
}

std::shared_ptr<SharedTransport> PeerConnectionContext::shared_transport(
    int min_port,
    int max_port,
    const std::vector<StunServerAddress>& stun_servers) {
  MutexLock lock(&shared_transport_mutex_);
  // A transport that was made is returned to every later caller, whatever ports or STUN servers
  // that caller passes. A failed attempt leaves the pointer null, so the next caller tries again
  // with its own arguments.
  if (shared_transport_)
    return shared_transport_;
  // Addresses from the trial replace interface scanning entirely; the interfaces are read only
  // when the trial yields nothing.
  std::vector<std::string> addresses = IceLocalAddressesFromFieldTrial();
  if (addresses.empty())
    addresses = HostAddressesForIce();
  std::string error;
  shared_transport_ =
      CreateSharedTransport(addresses, min_port, max_port, stun_servers, &error);
  if (!shared_transport_) {
    RTC_LOG(LS_WARNING) << "The shared transport cannot be made (" << error
                        << "): webrtcbin answers";
  }
  return shared_transport_;
}

bool SharedTransportEnabled() {
  return !field_trial::IsDisabled("WebRTC-Engine-SharedTransport");
}

std::vector<std::string> IceLocalAddressesFromFieldTrial() {
  std::vector<std::string> addresses;
  const std::string group =
      field_trial::FindFullName("WebRTC-Engine-IceLocalAddresses");
  size_t start = 0;
  while (start < group.size()) {
    // find returns npos when no comma is left, and min clamps it to the size so the last piece is
    // still taken. For "a,,b": "a" is taken, the empty piece at index 2 is skipped, then "b" is
    // taken and start becomes 5, which ends the loop.
    const size_t comma = std::min(group.find(',', start), group.size());
    if (comma > start)
      addresses.push_back(group.substr(start, comma - start));
    start = comma + 1;
  }
  return addresses;
}

std::vector<std::string> HostAddressesForIce() {
  std::vector<std::string> addresses;
  ifaddrs* raw = nullptr;
  // If getifaddrs fails, the list comes back empty.
  if (getifaddrs(&raw) != 0)
    return addresses;
  // freeifaddrs runs on every return path after this point, because the unique_ptr owns the list.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw,
                                                              freeifaddrs);
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    // Entries with no address, interfaces that are down and loopback interfaces are all skipped.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) ||
        (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
        continue;
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    } else {
      // Families other than IPv4 and IPv6 give no address.
      continue;
    }
    // An address that appears on several entries is kept only once, in the order getifaddrs lists
    // them.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace webrtc::internal
