#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // `while_connecting`, if given, runs every few milliseconds from the
  // peer's first check until DTLS is up (to forge packets meanwhile).
  static std::unique_ptr<PipelinePeer> Connect(
      std::string* error,
      std::function<void(ScriptedPeer&)> while_connecting = nullptr);
  ~PipelinePeer();

  internal::WebRtcBinSession& session() { return *session_; }
  ScriptedPeer& peer() { return *peer_; }
  // Waits until the session saw this many datagrams from the peer, at most
  // 30 seconds.
  bool WaitForDatagrams(uint64_t datagrams) const;
  // Waits for the peer's RTCP BYE, at most `limit`.
  bool WaitForPeerBye(
      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The pipeline's errors so far.
  std::vector<std::string> errors() const;

  // What the session's callbacks reported, from GStreamer's threads.
  struct Reports;

 private:
  PipelinePeer();
  bool Negotiate(std::string* error,
                 const std::function<void(ScriptedPeer&)>& while_connecting);

  std::unique_ptr<Reports> reports_;
  std::unique_ptr<internal::WebRtcBinSession> session_;
  std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace webrtc::test
