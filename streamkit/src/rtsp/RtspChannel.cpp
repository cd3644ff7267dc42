/*
 * Opens and drives the byte pipe to the RTSP server: either one direct connection, or an HTTP
 * tunnel made of a GET and a POST connection that share a random x-sessioncookie. In tunnel mode
 * the GET side connects and sends its request first. Its answer head is collected in m_tunnelHead,
 * and only a 200 answer leads to connecting the POST side, whose connection completes readiness.
 * State moves from kClosed to kConnecting, then kAwaitingTunnel (tunnel only), then kReady. send
 * works only in kReady, so callers must wait for onReady. A failure on either connection closes
 * both and is reported through onFailure.
 */
#include "rtsp/RtspChannel.h"

#include <openssl/rand.h>

#include "rtsp/Base64.h"
#include "rtsp/Message.h"
#include "streamkit/UsageEnvironment.h"

namespace streamkit::rtsp {

namespace {

// x-sessioncookie: an opaque token that pairs the GET and POST connections.
std::string makeCookie() {
  // Each of 22 random bytes is reduced modulo 62 to pick a letter or digit, giving a 22-character
  // cookie.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[22];
  RAND_bytes(random, sizeof random);
  std::string cookie;
  for (const unsigned char byte : random) cookie += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return cookie;
}

// Ensures a leading slash: "" becomes "/", "live?x=1" becomes "/live?x=1", and "/live" is kept.
std::string tunnelPath(const RtspUrl& url) {
  return url.pathAndQuery.empty() || url.pathAndQuery.front() != '/' ? "/" + url.pathAndQuery
                                                                     : url.pathAndQuery;
}

}  // namespace

RtspChannel::RtspChannel(UsageEnvironment& env, Callbacks callbacks, int verbosity)
    : m_env(env), m_callbacks(std::move(callbacks)), m_verbosity(verbosity) {}

RtspChannel::~RtspChannel() { *m_alive = false; }

bool RtspChannel::open(const RtspUrl& url, uint16_t tunnelPort, std::string& error) {
  // Closing first drops any earlier connections and tunnel state, so open can be called again on
  // the same channel.
  close();
  m_url = url;
  const bool tunnel = tunnelPort != 0;
  m_main = std::make_unique<ServerConnection>(
      m_env,
      ServerConnection::Callbacks{[this, tunnel] {
                                    // In tunnel mode, connecting the main side only starts the
                                    // HTTP handshake; readiness waits for the POST side.
                                    if (tunnel) {
                                      onGetConnected();
                                    } else {
                                      m_state = State::kReady;
                                      if (m_callbacks.onReady) m_callbacks.onReady();
                                    }
                                  },
                                  [this, tunnel](std::span<const uint8_t> bytes) {
                                    if (tunnel) {
                                      onGetData(bytes);
                                    } else if (m_callbacks.onData) {
                                      m_callbacks.onData(bytes);
                                    }
                                  },
                                  [this](const std::string& reason) { fail(reason); }},
      m_verbosity);
  // A fresh cookie is made for each open. The POST connection is created now but connected only
  // after the GET answer is 200.
  if (tunnel) {
    m_cookie = makeCookie();
    m_post = std::make_unique<ServerConnection>(
        m_env,
        ServerConnection::Callbacks{
            [this] { onPostConnected(); },
            [](std::span<const uint8_t>) {},  // servers send nothing on POST
            [this](const std::string& reason) { fail(reason); }},
        m_verbosity);
    if (m_verbosity >= 1)
      m_env << "Requesting RTSP-over-HTTP tunneling (on port " << static_cast<int>(tunnelPort)
            << ")\n";
  }
  m_state = State::kConnecting;
  // The first connection goes to the tunnel port in tunnel mode and to the URL's port otherwise.
  if (!m_main->connect(url.host, tunnel ? tunnelPort : url.port, url.tls, error)) {
    close();
    return false;
  }
  // Kept for the POST connection, which onGetData opens later.
  m_tunnelPort = tunnelPort;
  return true;
}

bool RtspChannel::send(std::string_view bytes) {
  if (m_state != State::kReady) return false;
  // In tunnel mode every client byte goes base64-encoded over the POST connection.
  if (m_post) return m_post->send(base64Encode(bytes));
  return m_main->send(bytes);
}

void RtspChannel::close() {
  m_main.reset();
  m_post.reset();
  m_state = State::kClosed;
  // Resetting the head buffer and flag makes a later open parse a new GET answer from scratch.
  m_tunnelHead.clear();
  m_tunnelOpen = false;
}

std::string RtspChannel::peerAddress() const {
  return m_main ? m_main->peerAddress() : std::string();
}

void RtspChannel::onGetConnected() {
  const std::string request = "GET " + tunnelPath(m_url) + " HTTP/1.0\r\n" +
                              "User-Agent: streamkit\r\n"
                              "x-sessioncookie: " +
                              m_cookie + "\r\n" +
                              "Accept: application/x-rtsp-tunnelled\r\n"
                              "Pragma: no-cache\r\n"
                              "Cache-Control: no-cache\r\n\r\n";
  if (m_verbosity >= 1) m_env << "Sending request: " << request << "\n";
  m_main->send(request);
  m_state = State::kAwaitingTunnel;
}

void RtspChannel::onGetData(std::span<const uint8_t> bytes) {
  // Once the 200 answer has been seen, every GET byte belongs to the RTSP stream and passes
  // straight through.
  if (m_tunnelOpen) {
    if (m_callbacks.onData) m_callbacks.onData(bytes);
    return;
  }
  m_tunnelHead.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Message answer;
  // The answer to GET has no length: it is a stream. Read its head only.
  const size_t headEnd = m_tunnelHead.find("\r\n\r\n");
  // end points just past the blank line that closes the head.
  const size_t end = headEnd == std::string::npos ? std::string::npos : headEnd + 4;
  if (end == std::string::npos) {
    // Until a blank line arrives the head keeps growing; past kMaxHead bytes it is treated as a
    // bad answer.
    if (m_tunnelHead.size() > kMaxHead) fail("Bad answer to the HTTP tunnelling request");
    return;
  }
  const ParseResult result = parseMessage(std::string_view(m_tunnelHead).substr(0, end), answer);
  if (result.status != ParseStatus::kDone || !answer.isResponse) {
    fail("Bad answer to the HTTP tunnelling request");
    return;
  }
  if (answer.statusCode != 200) {
    fail("HTTP tunnelling request failed: " + std::to_string(answer.statusCode) + " " +
         answer.reason);
    return;
  }
  m_tunnelOpen = true;
  // Bytes that arrived together with the head already belong to the RTSP stream. They are copied
  // out before the buffer is cleared and handed on after the POST side starts connecting.
  const std::string rest = m_tunnelHead.substr(end);
  m_tunnelHead.clear();
  std::string error;
  if (!m_post->connect(m_url.host, m_tunnelPort, m_url.tls, error)) {
    fail(error);
    return;
  }
  if (!rest.empty() && m_callbacks.onData) {
    m_callbacks.onData(std::span(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
  }
}

void RtspChannel::onPostConnected() {
  const std::string request = "POST " + tunnelPath(m_url) + " HTTP/1.0\r\n" +
                              "User-Agent: streamkit\r\n"
                              "x-sessioncookie: " +
                              m_cookie + "\r\n" +
                              "Content-Type: application/x-rtsp-tunnelled\r\n"
                              "Pragma: no-cache\r\n"
                              "Cache-Control: no-cache\r\n"
                              "Content-Length: 32767\r\n"
                              "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n";
  if (m_verbosity >= 1) m_env << "Sending request: " << request << "\n";
  m_post->send(request);
  // The channel counts as ready once the POST request head has been sent, so queued RTSP requests
  // follow it as base64.
  m_state = State::kReady;
  if (m_callbacks.onReady) m_callbacks.onReady();
}

void RtspChannel::fail(const std::string& reason) {
  // Closes before notifying, so the failure handler sees a closed channel and may reopen it.
  close();
  if (m_callbacks.onFailure) m_callbacks.onFailure(reason);
}

}  // namespace streamkit::rtsp
