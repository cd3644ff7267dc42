#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pc/pipeline_path/webrtcbin_session.h"
#include "transport/scripted_peer.h"

namespace webrtc::test {

// A per-viewer pipeline session (webrtcbin) connected to a scripted peer over
// 127.0.0.1: the peer offers to send VP8 under kNamedSsrc, checks, answers
// the session's checks, nominates and takes the DTLS server's part. Run it
// inside a private network namespace.
class PipelinePeer {
 public:
  static constexpr uint32_t kNamedSsrc = 4242;

  // Null, with the reason in `error`, when the session did not connect.
  static std::unique_ptr<PipelinePeer> Connect(std::string* error);
  ~PipelinePeer();

  internal::WebRtcBinSession& session() { return *session_; }
  ScriptedPeer& peer() { return *peer_; }
  // Waits until the session saw this many datagrams from the peer, at most
  // 30 seconds.
  bool WaitForDatagrams(uint64_t datagrams) const;
  // Waits for the peer's RTCP BYE, at most 30 seconds.
  bool WaitForPeerBye();

  // What the session's callbacks reported, from GStreamer's threads.
  struct Reports;

 private:
  PipelinePeer();
  bool Negotiate(std::string* error);

  std::unique_ptr<Reports> reports_;
  std::unique_ptr<internal::WebRtcBinSession> session_;
  std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace webrtc::test
