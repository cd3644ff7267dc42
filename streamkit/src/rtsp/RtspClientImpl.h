/*
 * Holds everything one RTSP client connection needs between calls: the parsed URL, the channel
 * with its input buffer, requests waiting to be sent and requests sent but unanswered, the session
 * id, and the map from interleaved channels to subsessions. Each public command fills in a Request
 * and passes it to issue(). Answers reach handleResponse(), which takes the Request by value, so a
 * retry or a redirect sends its own copy again.
 */
#pragma once

// The machinery behind RTSPClient: request queue and CSeq matching, authentication retries,
// response processing per command, server requests, and the interleaved media of the connection.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtsp/Authentication.h"
#include "rtsp/Message.h"
#include "rtsp/RtspChannel.h"
#include "rtsp/RtspUrl.h"
#include "streamkit/RTSPClient.h"

namespace streamkit::rtsp {

class RtspClientImpl {
 public:
  RtspClientImpl(RTSPClient& owner, UsageEnvironment& env, std::string url, int verbosity,
                 std::string userAgent, uint16_t tunnelPort);
  ~RtspClientImpl();
  RtspClientImpl(const RtspClientImpl&) = delete;
  RtspClientImpl& operator=(const RtspClientImpl&) = delete;

  const std::string& url() const { return m_urlText; }

  unsigned describe(RTSPClient::responseHandler* handler);
  unsigned setup(MediaSubsession& subsession, RTSPClient::responseHandler* handler, bool useTcp,
                 bool forceMulticast);
  unsigned play(MediaSession& session, RTSPClient::responseHandler* handler, std::string range,
                float scale);
  unsigned pause(MediaSession& session, RTSPClient::responseHandler* handler);
  unsigned teardown(MediaSession& session, RTSPClient::responseHandler* handler);

 private:
  enum class Command { kDescribe, kSetup, kPlay, kPause, kTeardown };
  // Everything needed to send a command again: a retry or a redirect reuses it with a fresh cseq,
  // and its counters keep their values.
  struct Request {
    Command command = Command::kDescribe;
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    RTSPClient::responseHandler* handler = nullptr;
    MediaSession* session = nullptr;
    MediaSubsession* subsession = nullptr;
    bool interleaved = false;  // SETUP over the RTSP connection
    // Channel proposed for an interleaved SETUP; processSetup falls back to it when the server's
    // Transport names no interleaved pair, and RTCP then takes the next channel.
    uint8_t rtpChannel = 0;
    unsigned cseq = 0;
    // Counted by retryWithCredentials: one resend, or two when the server marks the nonce stale.
    int authAttempts = 0;
    // Capped by kMaxRedirects (3) in followRedirect.
    int redirects = 0;
  };

  unsigned issue(Request request);
  // False when the write fails; retryWithCredentials then completes the request with -EPIPE.
  bool transmit(Request& request);
  // resultCode is 0 on success, the RTSP status for a non-2xx answer, or a negative errno (-EPIPE,
  // -EPROTO) for local failures.
  void complete(const Request& request, int resultCode, const std::string& resultString);
  void failAll(const std::string& reason);

  void onReady();
  void onData(std::span<const uint8_t> bytes);
  void processInput();
  void handleMessage(Message& message);
  void answerServerRequest(const Message& request);
  void handleResponse(Request request, const Message& response);
  bool retryWithCredentials(Request& request, const Message& response);
  bool followRedirect(Request& request, const Message& response);
  // Per-command processing of a 2xx answer; false with `error` when the answer is unusable.
  bool processSuccess(const Request& request, const Message& response, std::string& error);
  bool processSetup(const Request& request, const Message& response, std::string& error);
  void routeInterleaved(uint8_t channel, std::span<const uint8_t> packet);
  void sendInterleaved(uint8_t channel, std::span<const uint8_t> packet);

  std::string sessionUrl(MediaSession& session) const;
  std::string subsessionUrl(MediaSession* session, MediaSubsession& subsession) const;
  std::optional<std::string> authorization(const std::string& method, const std::string& uri);
  bool noSession(const Request& request, RTSPClient::responseHandler* handler);

  RTSPClient& m_owner;
  UsageEnvironment& m_env;
  std::string m_urlText;  // as given, credentials and query included
  RtspUrl m_url;
  bool m_urlValid = false;
  std::string m_urlError;
  int m_verbosity;
  std::string m_userAgent;
  uint16_t m_tunnelPort;

  RtspChannel m_channel;
  std::string m_input;
  size_t m_inputStart = 0;

  // Each resend takes a new number from here, so the CSeqs of a retried request differ.
  unsigned m_nextCSeq = 2;
  std::deque<Request> m_unsent;           // waiting for the connection
  std::map<unsigned, Request> m_pending;  // sent, by CSeq
  // A DESCRIBE answer may also set this from Content-Location when there is no Content-Base, and a
  // redirect resets it to the new request URL.
  std::string m_baseUrl;                  // Content-Base, else the request URL
  // Set from the Session header of each SETUP answer and cleared by a TEARDOWN answer.
  std::string m_sessionId;
  uint8_t m_nextChannel = 0;
  // Each interleaved SETUP adds two entries for the same subsession, one for RTP and one for RTCP;
  // a TEARDOWN answer clears the map.
  struct ChannelTarget {
    MediaSubsession* subsession;
    bool isRtcp;
  };
  std::map<uint8_t, ChannelTarget> m_channels;
  MediaSession* m_session = nullptr;  // the session of the last SETUP (the client sets up one)

  // The challenge that retryWithCredentials last picked from a 401 answer.
  std::optional<AuthChallenge> m_challenge;
  std::string m_challengeNonce;
  unsigned m_nonceCount = 0;

  // The send callback handed to an interleaved subsession holds only a weak_ptr to this. When the
  // client is destroyed, this member goes with it and the weak_ptr expires, so a later packet is
  // dropped instead of reaching a destroyed object.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace streamkit::rtsp
