/*
 * Sends RTSP requests and matches the server's answers to them. Each command method fills a
 * Request and passes it to issue. issue opens the RtspChannel on first use, assigns the CSeq, and
 * either queues the request in m_unsent until onReady or writes it through transmit, which records
 * it in m_pending. processInput splits buffered channel bytes into interleaved media frames,
 * routed by channel number, and RTSP messages, matched to m_pending by CSeq. A request that fails
 * before it is sent calls its handler at once and returns 0. Loss of the channel fails all
 * outstanding requests through failAll.
 */
#include "rtsp/RtspClientImpl.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>

#include "rtsp/HeaderText.h"
#include "rtsp/InterleavedFrame.h"
#include "rtsp/SubsessionLink.h"
#include "rtsp/TransportHeader.h"
#include "streamkit/MediaSession.h"
#include "streamkit/UsageEnvironment.h"

namespace streamkit::rtsp {

namespace {

// Cap on unconsumed input: one maximal head and body plus 1024 bytes of slack. processInput drops
// the connection beyond it.
constexpr size_t kMaxInput = kMaxHead + kMaxBody + 1024;

// Indexed by the Command value, so the array order must follow the Command order.
const char* methodName(int command) {
  static constexpr const char* kNames[] = {"DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"};
  return kNames[command];
}

bool isAbsoluteUrl(const std::string& control) { return control.find("://") != std::string::npos; }

std::string joinUrl(const std::string& prefix, const std::string& control) {
  if (control.empty()) return prefix;
  if (isAbsoluteUrl(control)) return control;
  if ((!prefix.empty() && prefix.back() == '/') || control.front() == '/') return prefix + control;
  return prefix + "/" + control;
}

// Two lowercase hex digits per random byte, so 8 bytes give a 16-character cnonce.
std::string randomHex(size_t bytes) {
  std::string text;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char byte = 0;
    RAND_bytes(&byte, 1);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

}  // namespace

RtspClientImpl::RtspClientImpl(RTSPClient& owner, UsageEnvironment& env, std::string url,
                               int verbosity, std::string userAgent, uint16_t tunnelPort)
    : m_owner(owner),
      m_env(env),
      m_urlText(std::move(url)),
      m_verbosity(verbosity),
      m_userAgent(userAgent.empty() ? "streamkit" : std::move(userAgent)),
      m_tunnelPort(tunnelPort),
      m_channel(env,
                RtspChannel::Callbacks{[this] { onReady(); },
                                       [this](std::span<const uint8_t> bytes) { onData(bytes); },
                                       [this](const std::string& reason) { failAll(reason); }},
                verbosity) {
  // An invalid URL is kept as text along with its error; every later request then fails in issue
  // with -EINVAL.
  RtspUrlResult parsed = parseRtspUrl(m_urlText);
  m_urlValid = parsed.url.has_value();
  if (m_urlValid) {
    m_url = std::move(*parsed.url);
    m_baseUrl = m_url.requestUrl();
  } else {
    m_urlError = parsed.error;
  }
}

RtspClientImpl::~RtspClientImpl() { *m_alive = false; }

unsigned RtspClientImpl::describe(RTSPClient::responseHandler* handler) {
  Request request;
  request.command = Command::kDescribe;
  request.uri = m_urlValid ? m_url.requestUrl() : m_urlText;
  request.headers.emplace_back("Accept", "application/sdp");
  request.handler = handler;
  return issue(std::move(request));
}

unsigned RtspClientImpl::setup(MediaSubsession& subsession, RTSPClient::responseHandler* handler,
                               bool useTcp, bool forceMulticast) {
  Request request;
  request.command = Command::kSetup;
  request.handler = handler;
  request.subsession = &subsession;
  request.session = &parentSession(subsession);
  request.uri = subsessionUrl(request.session, subsession);

  TransportHeader transport;
  transport.protocol = transportProtocol(subsession);
  // Tunnelling forces interleaving, because the media must then share the RTSP connection.
  if (useTcp || m_tunnelPort != 0) {
    // RFC 2326 section 10.12: media interleaved in the RTSP connection.
    transport.lowerTransport = "TCP";
    request.interleaved = true;
    // Channels are handed out in pairs from m_nextChannel: the first such SETUP takes 0-1 and the
    // next 2-3, with RTP on the even number.
    request.rtpChannel = m_nextChannel;
    transport.interleaved = NumberPair{m_nextChannel, static_cast<uint16_t>(m_nextChannel + 1)};
    m_nextChannel = static_cast<uint8_t>(m_nextChannel + 2);
  } else {
    const uint16_t port = clientRtpPort(subsession);
    // Port 0 means the subsession has no local port. The handler runs now and 0 is returned, as
    // for every request that fails before it is sent.
    if (port == 0) {
      complete(request, -EINVAL, "Client port number unknown");
      return 0;
    }
    // With RTCP muxed both numbers are the same, e.g. 5000-5000; otherwise they are 5000-5001.
    const NumberPair ports{port, static_cast<uint16_t>(rtcpIsMuxed(subsession) ? port : port + 1)};
    // A multicast destination, or an unspecified one when forceMulticast is set, asks for
    // multicast with port=; anything else is unicast with client_port=.
    if (hasMulticastAddress(subsession) || (forceMulticast && hasUnspecifiedAddress(subsession))) {
      transport.multicast = true;
      transport.port = ports;
    } else {
      transport.clientPort = ports;
    }
  }
  request.headers.emplace_back("Transport", formatTransportHeader(transport));
  return issue(std::move(request));
}

unsigned RtspClientImpl::play(MediaSession& session, RTSPClient::responseHandler* handler,
                              std::string range, float scale) {
  Request request;
  request.command = Command::kPlay;
  request.handler = handler;
  request.session = &session;
  if (noSession(request, handler)) return 0;
  request.uri = sessionUrl(session);
  // Scale is sent only when it is not 1, in %f form, so 2 becomes "2.000000".
  if (scale != 1.0f) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(scale));
    request.headers.emplace_back("Scale", text);
  }
  request.headers.emplace_back("Range", std::move(range));
  return issue(std::move(request));
}

unsigned RtspClientImpl::pause(MediaSession& session, RTSPClient::responseHandler* handler) {
  Request request;
  request.command = Command::kPause;
  request.handler = handler;
  request.session = &session;
  if (noSession(request, handler)) return 0;
  request.uri = sessionUrl(session);
  return issue(std::move(request));
}

unsigned RtspClientImpl::teardown(MediaSession& session, RTSPClient::responseHandler* handler) {
  Request request;
  request.command = Command::kTeardown;
  request.handler = handler;
  request.session = &session;
  if (noSession(request, handler)) return 0;
  request.uri = sessionUrl(session);
  return issue(std::move(request));
}

// PLAY, PAUSE and TEARDOWN need a session id; without one the handler gets -ENOTCONN at once.
bool RtspClientImpl::noSession(const Request& request, RTSPClient::responseHandler*) {
  if (!m_sessionId.empty()) return false;
  complete(request, -ENOTCONN, "No RTSP session is currently in progress");
  return true;
}

std::string RtspClientImpl::sessionUrl(MediaSession& session) const {
  const std::string control = sessionControlPath(session);
  // An empty or "*" session control means the session URL is the base URL itself.
  if (control.empty() || control == "*") return m_baseUrl;
  return joinUrl(m_baseUrl, control);
}

std::string RtspClientImpl::subsessionUrl(MediaSession* session,
                                          MediaSubsession& subsession) const {
  // Subsession control paths are joined onto the session URL, or onto the base URL when there is
  // no session.
  const std::string prefix = session ? sessionUrl(*session) : m_baseUrl;
  return joinUrl(prefix, subsessionControlPath(subsession));
}

unsigned RtspClientImpl::issue(Request request) {
  request.method = methodName(static_cast<int>(request.command));
  if (!m_urlValid) {
    complete(request, -EINVAL, m_urlError);
    return 0;
  }
  // The first request opens the channel. Leftover input from an earlier connection is discarded so
  // it is not parsed as part of the new one.
  if (!m_channel.isOpen()) {
    m_input.clear();
    m_inputStart = 0;
    std::string error;
    if (!m_channel.open(m_url, m_tunnelPort, error)) {
      complete(request, -ECONNREFUSED, error);
      return 0;
    }
  }
  // The CSeq is taken before queuing, so the number returned now is the one the request carries
  // when onReady sends it.
  request.cseq = m_nextCSeq++;
  const unsigned cseq = request.cseq;
  if (!m_channel.isReady()) {
    m_unsent.push_back(std::move(request));
    return cseq;
  }
  if (!transmit(request)) {
    complete(request, -EPIPE, std::string(request.method) + " write() failed");
    return 0;
  }
  return cseq;
}

std::optional<std::string> RtspClientImpl::authorization(const std::string& method,
                                                         const std::string& uri) {
  // Until a challenge is stored, requests go without credentials.
  if (!m_challenge) return std::nullopt;
  const Credentials credentials{m_url.username, m_url.password};
  if (m_challenge->isBasic()) return basicAuthorization(credentials);
  const std::string nonce = m_challenge->param("nonce");
  // The nonce count restarts for each new nonce and rises by one per request, so the first request
  // with a nonce sends count 1 and the next sends 2.
  if (nonce != m_challengeNonce) {
    m_challengeNonce = nonce;
    m_nonceCount = 0;
  }
  return digestAuthorization(*m_challenge, credentials,
                             DigestRequest{method, uri, randomHex(8), ++m_nonceCount});
}

bool RtspClientImpl::transmit(Request& request) {
  std::string text = request.method + " " + request.uri + " RTSP/1.0\r\n";
  text += "CSeq: " + std::to_string(request.cseq) + "\r\n";
  text += "User-Agent: " + m_userAgent + "\r\n";
  std::string trace;  // the request as traced: credentials masked
  if (const auto credentials = authorization(request.method, request.uri)) {
    // The trace keeps only the scheme word, e.g. "Authorization: Digest ***".
    trace = text + "Authorization: " + credentials->substr(0, credentials->find(' ')) + " ***\r\n";
    text += "Authorization: " + *credentials + "\r\n";
  }
  const size_t headerStart = text.size();
  // Session is added to every request except DESCRIBE once a session id is known.
  if (request.command != Command::kDescribe && !m_sessionId.empty())
    text += "Session: " + m_sessionId + "\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  if (m_verbosity >= 1) {
    // The traced text is the masked head followed by everything from headerStart on.
    m_env << "Sending request: " << (trace.empty() ? text : trace + text.substr(headerStart))
          << "\n";
  }
  if (!m_channel.send(text)) return false;
  // Recorded only after a successful write, so m_pending holds just the requests the server can
  // answer.
  m_pending.emplace(request.cseq, request);
  return true;
}

void RtspClientImpl::complete(const Request& request, int resultCode,
                              const std::string& resultString) {
  if (request.handler == nullptr) return;
  const std::string text = resultString;  // the handler may close us while it runs
  request.handler(&m_owner, resultCode, text.c_str());
}

void RtspClientImpl::failAll(const std::string& reason) {
  // The connection is gone: every outstanding request fails with the reason. With nothing
  // outstanding (while playing) this is silent; the owner's watchdog notices the missing data.
  std::vector<Request> failed(m_unsent.begin(), m_unsent.end());
  for (auto& [cseq, request] : m_pending) failed.push_back(request);
  m_unsent.clear();
  m_pending.clear();
  // Interleaved channel routes are dropped along with the connection.
  m_channels.clear();
  const std::weak_ptr<bool> alive = m_alive;
  for (const Request& request : failed) {
    complete(request, -ENOTCONN, reason);
    // Stops once a handler has destroyed this object.
    if (alive.expired()) return;
  }
}

void RtspClientImpl::onReady() {
  const std::weak_ptr<bool> alive = m_alive;
  // Sends queued requests in the order they were issued. A failed write completes that request
  // with -EPIPE and the loop carries on with the rest.
  while (!m_unsent.empty()) {
    Request request = std::move(m_unsent.front());
    m_unsent.pop_front();
    if (!transmit(request)) {
      complete(request, -EPIPE, std::string(request.method) + " write() failed");
      if (alive.expired()) return;
    }
  }
}

void RtspClientImpl::onData(std::span<const uint8_t> bytes) {
  if (m_verbosity >= 2)
    m_env << "Received " << static_cast<unsigned>(bytes.size()) << " new bytes of response data.\n";
  m_input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  processInput();
}

void RtspClientImpl::processInput() {
  const std::weak_ptr<bool> alive = m_alive;
  // Each pass reads from m_inputStart and first tries an interleaved frame; bytes that are not one
  // are parsed as an RTSP message. Either kind needing more bytes ends the pass.
  while (m_inputStart < m_input.size()) {
    const std::string_view input = std::string_view(m_input).substr(m_inputStart);
    const auto* raw = reinterpret_cast<const uint8_t*>(input.data());
    const InterleavedFrame frame = parseInterleavedFrame(std::span(raw, input.size()));
    if (frame.status == FrameStatus::kDone) {
      m_inputStart += frame.consumed;
      routeInterleaved(frame.channel, frame.payload);
      if (alive.expired()) return;
      continue;
    }
    // A partial frame waits for more data instead of being parsed as a message.
    if (frame.status == FrameStatus::kNeedMore) break;

    Message message;
    const ParseResult result = parseMessage(input, message);
    if (result.status == ParseStatus::kNeedMore) break;
    // A malformed message leaves no point from which to resume, so the connection is dropped and
    // all requests fail.
    if (result.status == ParseStatus::kMalformed) {
      m_channel.close();
      failAll("Bad RTSP message from the server: " + result.error);
      return;
    }
    m_inputStart += result.consumed;
    handleMessage(message);
    if (alive.expired()) return;
  }
  // When everything is consumed, the buffer is emptied. Otherwise consumed bytes are erased only
  // once more than 64 KiB have built up, so the buffer is not shifted after every message.
  if (m_inputStart >= m_input.size()) {
    m_input.clear();
    m_inputStart = 0;
  } else if (m_inputStart > 64 * 1024) {
    m_input.erase(0, m_inputStart);
    m_inputStart = 0;
  }
  // Unconsumed bytes beyond kMaxInput mean a message that cannot fit, so the connection is
  // dropped.
  if (m_input.size() - m_inputStart > kMaxInput) {
    m_channel.close();
    failAll("RTSP message from the server is too large");
  }
}

void RtspClientImpl::routeInterleaved(uint8_t channel, std::span<const uint8_t> packet) {
  const auto it = m_channels.find(channel);
  // Frames on channels that no SETUP assigned are dropped.
  if (it == m_channels.end()) return;  // a channel nobody reads
  deliverInterleaved(*it->second.subsession, it->second.isRtcp, packet);
}

void RtspClientImpl::sendInterleaved(uint8_t channel, std::span<const uint8_t> packet) {
  const std::vector<uint8_t> frame = serializeInterleavedFrame(channel, packet);
  m_channel.send(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

void RtspClientImpl::handleMessage(Message& message) {
  // Requests sent by the server are answered rather than matched against m_pending.
  if (!message.isResponse) {
    answerServerRequest(message);
    return;
  }
  if (m_verbosity >= 1)
    m_env << "Received a complete response:\n" << serializeMessage(message) << "\n";
  std::map<unsigned, Request>::iterator it = m_pending.end();
  // A CSeq that does not parse leaves it at end, so the response is dropped. A response without
  // CSeq goes to the pending request with the lowest CSeq.
  if (const auto cseqText = message.header("CSeq")) {
    if (const auto cseq = parseDecimal(trim(*cseqText), 0xFFFFFFFF))
      it = m_pending.find(static_cast<unsigned>(*cseq));
  } else {
    it = m_pending.begin();  // no CSeq: the oldest request
  }
  if (it == m_pending.end()) return;
  Request request = std::move(it->second);
  m_pending.erase(it);
  // Connection: close is honoured only on a direct connection, and only after the handler runs and
  // nothing else is queued or awaiting an answer.
  const bool closeAfter = !m_channel.isTunnelled() && message.header("Connection") &&
                          equalsIgnoreCase(trim(*message.header("Connection")), "close");
  const std::weak_ptr<bool> alive = m_alive;
  handleResponse(std::move(request), message);
  // The handler may destroy this object, so alive is checked before the channel is touched.
  if (!alive.expired() && closeAfter && m_pending.empty() && m_unsent.empty()) m_channel.close();
}

}  // namespace streamkit::rtsp
