// How the RTSP client treats what the server sends back: authentication retries, redirects, the
// per-command processing of successful answers (SETUP above all), and requests of the server's own.
#include <cerrno>

#include "rtsp/HeaderText.h"
#include "rtsp/RangeHeader.h"
#include "rtsp/RtpInfoHeader.h"
#include "rtsp/RtspClientImpl.h"
#include "rtsp/SessionHeader.h"
#include "rtsp/SubsessionLink.h"
#include "rtsp/TransportHeader.h"
#include "streamkit/MediaSession.h"
#include "streamkit/UsageEnvironment.h"

namespace streamkit::rtsp {

namespace {

// A DESCRIBE follows at most three redirects; after that, handleResponse reports the next redirect
// answer as an ordinary non-2xx result.
constexpr int kMaxRedirects = 3;

}  // namespace

// Answers every request the server sends with 405 and no other headers. CSeq is echoed when
// present so that the server can match the answer.
void RtspClientImpl::answerServerRequest(const Message& request) {
  std::string answer = "RTSP/1.0 405 Method Not Allowed\r\n";
  if (const auto cseq = request.header("CSeq")) answer += "CSeq: " + std::string(*cseq) + "\r\n";
  answer += "\r\n";
  m_channel.send(answer);
}

// Acts only on a 401 when the URL carries credentials, and gathers challenges from every
// WWW-Authenticate header. It returns true once the request has been dealt with, either resent or
// completed with -EPIPE, so that handleResponse stops there.
bool RtspClientImpl::retryWithCredentials(Request& request, const Message& response) {
  if (response.statusCode != 401 || !m_url.hasCredentials) return false;
  std::vector<AuthChallenge> challenges;
  for (const std::string_view text : response.allHeaders("WWW-Authenticate")) {
    if (const auto parsed = parseAuthChallenges(text))
      challenges.insert(challenges.end(), parsed->begin(), parsed->end());
  }
  const auto chosen = pickChallenge(challenges);
  if (!chosen) return false;
  // One retry per request, plus one more when the server says only that our nonce went stale.
  const bool stale = equalsIgnoreCase(chosen->param("stale"), "true");
  // Example: the first 401 has authAttempts 0 < 1, so the request is resent and the count becomes
  // 1. A second 401 gives 1 >= 1 and completes with 401, unless it says stale=true, in which case
  // 1 < 2 allows one more resend.
  if (request.authAttempts >= (stale ? 2 : 1)) return false;
  ++request.authAttempts;
  m_challenge = chosen;
  if (m_verbosity >= 1) m_env << "Resending...\n";
  // The old CSeq has been answered, so the resend needs a number of its own.
  request.cseq = m_nextCSeq++;
  if (!transmit(request)) complete(request, -EPIPE, request.method + " write() failed");
  return true;
}

// Only a DESCRIBE answered with 301, 302, 303 or 307 that carries a parsable Location is followed.
// Anything else falls through to handleResponse's error path.
bool RtspClientImpl::followRedirect(Request& request, const Message& response) {
  const int code = response.statusCode;
  if ((code != 301 && code != 302 && code != 303 && code != 307) ||
      request.command != Command::kDescribe || request.redirects >= kMaxRedirects) {
    return false;
  }
  const auto location = response.header("Location");
  if (!location) return false;
  RtspUrlResult target = parseRtspUrl(trim(*location));
  if (!target.url) return false;
  // A target without credentials of its own inherits the current ones, so a redirect to another
  // path still authenticates.
  if (!target.url->hasCredentials) {
    target.url->username = m_url.username;
    target.url->password = m_url.password;
    target.url->hasCredentials = m_url.hasCredentials;
  }
  m_url = std::move(*target.url);
  m_baseUrl = m_url.requestUrl();
  // The new URL may name another host or port, so the old connection is dropped and the request
  // goes through issue() again.
  m_channel.close();
  ++request.redirects;
  request.uri = m_baseUrl;
  issue(std::move(request));
  return true;
}

// Order matters: a retry or a redirect takes the answer first. A non-2xx answer then completes
// with its status and text, for example "404 Not Found". A 2xx answer that processSuccess rejects
// completes with -EPROTO.
void RtspClientImpl::handleResponse(Request request, const Message& response) {
  if (retryWithCredentials(request, response) || followRedirect(request, response)) return;
  if (response.statusCode < 200 || response.statusCode > 299) {
    std::string text = std::to_string(response.statusCode);
    if (!response.reason.empty()) text += " " + response.reason;
    m_env.setResultMsg(text.c_str());
    complete(request, response.statusCode, text);
    return;
  }
  std::string error;
  if (!processSuccess(request, response, error)) {
    m_env.setResultMsg(error.c_str());
    complete(request, -EPROTO, error);
    return;
  }
  // The result is the answer's body, else its Public header, else empty.
  std::string result = response.body;
  if (result.empty()) {
    if (const auto methods = response.header("Public")) result = *methods;
  }
  complete(request, 0, result);
}

bool RtspClientImpl::processSuccess(const Request& request, const Message& response,
                                    std::string& error) {
  switch (request.command) {
    case Command::kDescribe:
      // Content-Base wins over Content-Location; with neither, m_baseUrl keeps what it held
      // before.
      if (const auto base = response.header("Content-Base")) {
        m_baseUrl = trim(*base);
      } else if (const auto location = response.header("Content-Location")) {
        m_baseUrl = trim(*location);
      }
      return true;
    case Command::kSetup:
      return processSetup(request, response, error);
    case Command::kPlay:
      // Range and RTP-Info carry nothing a live receiver needs; a bad one is only worth a note.
      if (const auto range = response.header("Range");
          range && !parseRangeHeader(*range) && m_verbosity >= 1) {
        m_env << "Ignoring bad \"Range:\" header: " << std::string(*range) << "\n";
      }
      if (const auto info = response.header("RTP-Info");
          info && !parseRtpInfoHeader(*info) && m_verbosity >= 1) {
        m_env << "Ignoring bad \"RTP-Info:\" header: " << std::string(*info) << "\n";
      }
      // Dereferences request.session, so a PLAY request must carry one.
      enableReports(*request.session);
      return true;
    case Command::kTeardown:
      // Forgets the session and the interleaved channels, so that a later SETUP starts with none.
      m_sessionId.clear();
      m_channels.clear();
      return true;
    case Command::kPause:
      return true;
  }
  return true;
}

// Requires both a valid Session and a valid Transport header, records the session id on the client
// and on the subsession, then takes one of three paths: interleaved, multicast or unicast UDP.
bool RtspClientImpl::processSetup(const Request& request, const Message& response,
                                  std::string& error) {
  const auto sessionText = response.header("Session");
  const auto session = sessionText ? parseSessionHeader(*sessionText) : std::nullopt;
  if (!session) {
    error = "Missing or bad \"Session:\" header";
    return false;
  }
  const auto transportText = response.header("Transport");
  const auto transport = transportText ? parseTransportHeader(*transportText) : std::nullopt;
  if (!transport) {
    error = "Missing or bad \"Transport:\" header";
    return false;
  }
  m_sessionId = session->id;
  m_session = request.session;
  // request.subsession must be set for every SETUP.
  MediaSubsession& subsession = *request.subsession;
  subsession.sessionId = session->id;
  if (request.interleaved) {
    // Example: "interleaved=4-5" gives RTP 4 and RTCP 5, and "interleaved=4" gives RTCP 5. With no
    // interleaved parameter and rtpChannel 2, the channels are 2 and 3.
    const uint8_t rtp = transport->interleaved ? static_cast<uint8_t>(transport->interleaved->first)
                                               : request.rtpChannel;
    const uint8_t rtcp = transport->interleaved && transport->interleaved->second
                             ? static_cast<uint8_t>(*transport->interleaved->second)
                             : static_cast<uint8_t>(rtp + 1);
    // An earlier mapping of the same channel is overwritten.
    m_channels[rtp] = ChannelTarget{&subsession, false};
    m_channels[rtcp] = ChannelTarget{&subsession, true};
    const std::weak_ptr<bool> alive = m_alive;
    applyInterleavedTransport(subsession, rtp, rtcp,
                              [this, alive](uint8_t channel, std::span<const uint8_t> packet) {
                                if (!alive.expired()) sendInterleaved(channel, packet);
                              });
    return true;
  }
  // A multicast answer is handled before the port check, so it needs no server_port or
  // client_port.
  if (transport->multicast) return applyMulticastTransport(subsession, *transport, error);
  // Unicast UDP needs at least one of server_port and client_port.
  if (!transport->serverPort && !transport->clientPort) {
    error = "Missing or bad \"Transport:\" header";
    return false;
  }
  // A source parameter overrides the address the RTSP connection reached, so media may come from
  // another host.
  const std::string serverAddress =
      transport->source ? *transport->source : m_channel.peerAddress();
  return applyUdpTransport(subsession, serverAddress, *transport, error);
}

}  // namespace streamkit::rtsp
