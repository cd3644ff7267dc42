/*
 * Runs one client connection as a state machine on the event loop. connect() resolves the host and
 * keeps up to eight addresses, and connectNext() starts a non-blocking connect to the next one.
 * The scheduler calls socketHandler, which dispatches on m_state to finishConnect,
 * continueHandshake, or flush and readAvailable. send() queues bytes in m_output until the state
 * is connected. Any callback may destroy the object, so after each one the code checks a weak_ptr
 * to m_alive before touching members; fail() closes first and then reports.
 */
#include "rtsp/ServerConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "streamkit/UsageEnvironment.h"

namespace streamkit::rtsp {

namespace {

// Beyond 8 MiB of unsent bytes, send() refuses more instead of letting a stalled server grow the
// queue without bound.
constexpr size_t kMaxOutput = 8 * 1024 * 1024;
// Size of the stack buffer readAvailable reads into.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxAddresses = 8;

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

ServerConnection::ServerConnection(UsageEnvironment& env, Callbacks callbacks, int verbosity)
    : m_env(env), m_callbacks(std::move(callbacks)), m_verbosity(verbosity) {}

// close() removes the socket from the scheduler. The m_alive member is destroyed after this body,
// and weak_ptrs held by handlers further up the stack then expire.
ServerConnection::~ServerConnection() {
  *m_alive = false;
  close();
}

// Any earlier connection is dropped first. AF_UNSPEC asks for both IPv4 and IPv6 addresses; the
// port is passed as the service, so each address already carries it. An entry too large for
// sockaddr_storage is skipped.
bool ServerConnection::connect(const std::string& host, uint16_t port, bool tls,
                               std::string& error) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "Failed to find network address for \"" + host + "\"";
    return false;
  }
  // Frees the resolver list on every return path once the addresses are copied out.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  m_addresses.clear();
  for (const addrinfo* entry = found; entry != nullptr && m_addresses.size() < kMaxAddresses;
       entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address{};
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    m_addresses.push_back(address);
  }
  m_nextAddress = 0;
  m_port = port;
  m_useTls = tls;
  m_serverName = host;
  return connectNext(error);
}

// Tries the resolved addresses in order (a name may stand for an IPv6 and an IPv4 address, and
// only one of them may be served) until a connect is under way.
bool ServerConnection::connectNext(std::string& error) {
  // A socket or connect failure moves on to the next address and keeps the last error. Returning
  // true means only that a connect is under way; finishConnect learns its outcome and calls this
  // again after a failure. A TLS setup failure ends the attempt without trying further addresses.
  while (m_nextAddress < m_addresses.size()) {
    const Address& target = m_addresses[m_nextAddress++];
    const int family = target.storage.ss_family;
    m_socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
      error = "socket() failed: " + errorText(errno);
      continue;
    }
    const int one = 1;
    // Disables Nagle's algorithm so small requests go out at once; the result is not checked.
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char address[INET6_ADDRSTRLEN] = "";
    // Records the numeric text of the address being tried, which peerAddress() later hands to UDP
    // transport.
    const void* raw = family == AF_INET
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(&target.storage)->sin_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(&target.storage)->sin6_addr);
    inet_ntop(family, raw, address, sizeof address);
    m_peerAddress = address;
    if (m_verbosity >= 1) {
      m_env << "Connecting to " << address << ", port " << static_cast<int>(m_port) << " on socket "
            << m_socket << "...\n";
    }
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&target.storage), target.length) !=
            0 &&
        errno != EINPROGRESS) {
      error = "connect() failed: " + errorText(errno);
      closeSocket();
      continue;
    }
    // The TLS session is created on the socket now, but its handshake waits until the TCP connect
    // has finished.
    if (m_useTls) m_tls = std::make_unique<TlsSession>(m_socket, m_serverName);
    if (m_tls && !m_tls->valid()) {
      error = "TLS setup failed: " + m_tls->lastError();
      closeSocket();
      return false;
    }
    // A non-blocking connect signals completion as writability, which updateInterest asks for in
    // this state.
    m_state = State::kConnecting;
    updateInterest();
    return true;
  }
  return false;
}

// Bytes are accepted while connecting or handshaking and written once connected. A send that would
// exceed the cap is refused whole: with 10 bytes of room left, a 20-byte send appends nothing.
bool ServerConnection::send(std::string_view bytes) {
  if (m_socket < 0) return false;
  if (m_output.size() + bytes.size() > kMaxOutput) return false;
  m_output += bytes;
  if (m_state == State::kConnected) flush();
  return true;
}

// The scheduler stops watching before the descriptor closes, so no event arrives for it. The drain
// reads at most 64 × 16 KiB (1 MiB) before giving up.
void ServerConnection::closeSocket() {
  if (m_socket < 0) return;
  m_env.taskScheduler().disableBackgroundHandling(m_socket);
  m_tls.reset();
  // Unread bytes at close() make the kernel reset the connection, and a server may then lose the
  // last request we sent (a TEARDOWN): read them away first so that the close is orderly.
  char discard[16 * 1024];
  for (int round = 0; round < 64 && ::recv(m_socket, discard, sizeof discard, MSG_DONTWAIT) > 0;
       ++round) {
  }
  ::shutdown(m_socket, SHUT_WR);
  ::close(m_socket);
  m_socket = -1;
  m_state = State::kClosed;
}

// Unlike closeSocket(), this also drops queued output and the address list, so no fallback address
// is tried afterwards; finishConnect uses closeSocket() to keep them.
void ServerConnection::close() {
  closeSocket();
  m_output.clear();
  m_addresses.clear();
}

// clientData is the this pointer that updateInterest registered.
void ServerConnection::socketHandler(void* clientData, int mask) {
  static_cast<ServerConnection*>(clientData)->onSocketEvent(mask);
}

void ServerConnection::onSocketEvent(int mask) {
  switch (m_state) {
    case State::kConnecting:
      finishConnect();
      return;
    case State::kHandshaking:
      continueHandshake();
      return;
    case State::kConnected: {
      // flush() may fail and report through onFailure, which may destroy this object or close the
      // connection, so both are checked before reading.
      const std::weak_ptr<bool> alive = m_alive;
      if (mask & SOCKET_WRITABLE) flush();
      if (alive.expired() || m_state != State::kConnected) return;
      if (mask & (SOCKET_READABLE | SOCKET_EXCEPTION)) readAvailable();
      return;
    }
    case State::kClosed:
      return;
  }
}

void ServerConnection::finishConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the non-blocking connect.
  getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    const std::string reason = "Connection to server failed: " + errorText(error);
    closeSocket();
    std::string next;
    // onFailure is called only when no address is left, with the reason from this last attempt;
    // the fallback's own error text is discarded.
    if (!connectNext(next)) fail(reason);
    return;
  }
  if (m_verbosity >= 1) m_env << "...remote connection opened\n";
  if (m_tls) {
    m_state = State::kHandshaking;
    continueHandshake();
    return;
  }
  m_state = State::kConnected;
  updateInterest();
  // onConnected may queue requests or destroy this object. Queued bytes, including any sent before
  // the connect finished, are flushed only while the object is still alive.
  const std::weak_ptr<bool> alive = m_alive;
  if (m_callbacks.onConnected) m_callbacks.onConnected();
  if (!alive.expired()) flush();
}

void ServerConnection::continueHandshake() {
  // kWantRead waits for readability alone, kWantWrite adds writability, and any other status fails
  // the connection.
  switch (m_tls->handshake()) {
    case TlsSession::Status::kOk: {
      m_state = State::kConnected;
      m_tlsWantsWrite = false;
      updateInterest();
      const std::weak_ptr<bool> alive = m_alive;
      if (m_callbacks.onConnected) m_callbacks.onConnected();
      if (!alive.expired()) flush();
      return;
    }
    case TlsSession::Status::kWantRead:
      m_tlsWantsWrite = false;
      updateInterest();
      return;
    case TlsSession::Status::kWantWrite:
      m_tlsWantsWrite = true;
      updateInterest();
      return;
    default:
      fail("TLS handshake with the server failed: " + m_tls->lastError());
  }
}

void ServerConnection::readAvailable() {
  const std::weak_ptr<bool> alive = m_alive;
  uint8_t buffer[kReadChunk];
  // Read what is there now; the loop comes back for more.
  // TLS keeps decrypted bytes of its own, which poll() cannot see: drain them all.
  for (int round = 0; (round < 16 || m_tls) && m_state == State::kConnected; ++round) {
    size_t received = 0;
    if (m_tls) {
      const TlsSession::Status status = m_tls->read(buffer, sizeof buffer, received);
      if (status == TlsSession::Status::kWantRead) return;
      if (status == TlsSession::Status::kWantWrite) {
        m_tlsWantsWrite = true;
        updateInterest();
        return;
      }
      if (status == TlsSession::Status::kClosed) {
        fail("Connection closed by the server");
        return;
      }
      if (status == TlsSession::Status::kError) {
        fail("Connection to server lost: " + m_tls->lastError());
        return;
      }
    } else {
      const ssize_t result = ::recv(m_socket, buffer, sizeof buffer, 0);
      if (result < 0) {
        // A would-block or interrupted read returns; the next readable event resumes reading.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail("Connection to server lost: " + errorText(errno));
        return;
      }
      // recv() returns 0 when the server has closed its side.
      if (result == 0) {
        fail("Connection closed by the server");
        return;
      }
      received = static_cast<size_t>(result);
    }
    // onData may destroy this object, which is checked right after.
    if (m_callbacks.onData) m_callbacks.onData(std::span<const uint8_t>(buffer, received));
    if (alive.expired()) return;
    if (!m_tls && received < sizeof buffer) return;
  }
}

// Writes until the queue is empty, the socket would block, or a write fails, and erases only what
// was written, so partial writes resume where they stopped. A TLS kWantRead here is also treated
// as waiting. updateInterest then drops the write interest once the queue is empty.
void ServerConnection::flush() {
  while (!m_output.empty() && m_state == State::kConnected) {
    size_t written = 0;
    if (m_tls) {
      const TlsSession::Status status = m_tls->write(m_output.data(), m_output.size(), written);
      if (status == TlsSession::Status::kWantWrite || status == TlsSession::Status::kWantRead)
        break;
      if (status != TlsSession::Status::kOk) {
        fail("Write to server failed: " + m_tls->lastError());
        return;
      }
    } else {
      // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE, so it comes back as an
      // error instead.
      const ssize_t result = ::send(m_socket, m_output.data(), m_output.size(), MSG_NOSIGNAL);
      if (result < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        fail("Write to server failed: " + errorText(errno));
        return;
      }
      written = static_cast<size_t>(result);
    }
    m_output.erase(0, written);
  }
  updateInterest();
}

void ServerConnection::updateInterest() {
  if (m_socket < 0) return;
  // Readability and exceptions are always watched. Writability is watched only while connecting,
  // while TLS asks to write, or while output waits on a connected socket.
  int conditions = SOCKET_READABLE | SOCKET_EXCEPTION;
  if (m_state == State::kConnecting || m_tlsWantsWrite ||
      (m_state == State::kConnected && !m_output.empty())) {
    conditions |= SOCKET_WRITABLE;
  }
  m_env.taskScheduler().setBackgroundHandling(m_socket, conditions,
                                              &ServerConnection::socketHandler, this);
}

// Closing before the callback lets the owner reconnect or destroy this object from inside
// onFailure; nothing is touched afterwards.
void ServerConnection::fail(const std::string& reason) {
  close();
  if (m_callbacks.onFailure) m_callbacks.onFailure(reason);
}

}  // namespace streamkit::rtsp
