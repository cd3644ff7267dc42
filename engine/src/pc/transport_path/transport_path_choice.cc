// When a connection takes the shared transport: the trial, a connection
// that need not be relayed, a server not behind a NAT (unless the trial says
// the NAT lets any peer in), and an offer, the peer's or our own, that the
// transport can serve.

#include "pc/peer_connection_context.h"
#include "pc/transport_path/transport_media_path.h"
#include "rtc_base/logging.h"
#include "system_wrappers/field_trial.h"
#include "transport/shared_transport.h"

namespace webrtc::internal {
namespace {

// Whether this connection may use the shared transport at all: the trial
// allows it and the connection need not be relayed.
bool MayUseSharedTransport(const WebRtcBinSession::Config& config,
                           const std::string& tag) {
  if (!SharedTransportEnabled())
    return false;
  if (config.relay_only) {
    // Host candidates only: a connection that must be relayed keeps webrtcbin.
    RTC_LOG(LS_INFO) << tag << "Relay-only connection: webrtcbin carries it";
    return false;
  }
  return true;
}

// The process's shared transport, unless it cannot be made or sits behind a
// NAT that the trial does not say lets datagrams in from any peer (the reason
// is logged).
std::shared_ptr<SharedTransport> SharedTransportFor(
    PeerConnectionContext& context,
    const WebRtcBinSession::Config& config,
    const std::string& tag) {
  std::vector<StunServerAddress> stun_servers;
  for (const GstIceServers::HostAndPort& server :
       config.ice_servers.stun_hosts) {
    stun_servers.push_back({server.host, static_cast<uint16_t>(server.port)});
  }
  std::shared_ptr<SharedTransport> transport =
      context.shared_transport(config.min_port, config.max_port, stun_servers);
  if (!transport)
    return nullptr;
  if (!field_trial::IsEnabled("WebRTC-Engine-SharedTransport") &&
      !transport->reflexive_addresses().empty()) {
    // Behind a NAT, an ICE lite agent is reached only where the NAT lets in
    // datagrams from any peer; webrtcbin's checks open the way through the
    // others. "Enabled" says the NAT lets them in (a one-to-one NAT, a
    // forwarded port).
    RTC_LOG(LS_INFO) << tag
                     << "Behind a NAT (the STUN servers see another address): "
                        "webrtcbin carries it";
    return nullptr;
  }
  return transport;
}

}  // namespace

std::unique_ptr<TransportMediaPath> TransportMediaPath::Make(
    MediaPathHost& host,
    const rtc::scoped_refptr<PeerConnectionContext>& context,
    const WebRtcBinSession::Config& config,
    const std::function<bool()>& refused) {
  if (!MayUseSharedTransport(config, host.tag()) || refused())
    return nullptr;
  std::shared_ptr<SharedTransport> transport =
      SharedTransportFor(*context, config, host.tag());
  if (!transport)
    return nullptr;
  std::unique_ptr<TransportMediaPath> path(new TransportMediaPath(host));
  path->transport_ = std::move(transport);
  return path;
}

std::unique_ptr<TransportMediaPath> TransportMediaPath::CreateForOffer(
    MediaPathHost& host,
    const rtc::scoped_refptr<PeerConnectionContext>& context,
    const WebRtcBinSession::Config& config,
    const SdpDocument& offer) {
  std::unique_ptr<TransportMediaPath> path =
      Make(host, context, config, [&] {
        const std::optional<std::string> why =
            WhyTransportSessionCannotAnswer(offer);
        if (why) {
          // Worth a warning: the trial asked for the shared transport.
          RTC_LOG(LS_WARNING)
              << host.tag() << "The shared transport cannot answer this offer ("
              << *why << "): webrtcbin answers it";
        }
        return why.has_value();
      });
  if (!path)
    return nullptr;
  path->session_ = CreateTransportSession(std::move(path->transport_), offer,
                                          host.signaling_thread(),
                                          host.poster(), path->MakeEvents());
  RTC_LOG(LS_INFO) << host.tag() << "Answering over the shared transport";
  return path;
}

std::unique_ptr<TransportMediaPath> TransportMediaPath::CreateForOwnOffer(
    MediaPathHost& host,
    const rtc::scoped_refptr<PeerConnectionContext>& context,
    const WebRtcBinSession::Config& config,
    const RTCOfferAnswerOptions& options) {
  std::unique_ptr<TransportMediaPath> path =
      Make(host, context, config, [&] {
        const bool receives = options.offer_to_receive_video > 0 ||
                              options.offer_to_receive_audio > 0;
        if (receives) {
          // The transport only sends.
          RTC_LOG(LS_INFO) << host.tag()
                           << "An offer to receive media: webrtcbin makes it";
        }
        return receives;
      });
  if (!path)
    return nullptr;
  // The session is made with the offer, once the channels asked for are
  // known.
  path->own_offer_ = true;
  RTC_LOG(LS_INFO) << host.tag() << "Offering over the shared transport";
  return path;
}

}  // namespace webrtc::internal
