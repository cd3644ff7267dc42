/*
 * Runs a UDP STUN responder on a loopback port that the kernel picks, for tests to script. A test
 * can take binding requests one at a time with NextRequest and reply through Send, often with
 * bytes from BindingResponse. Or it can call AnswerEveryRequestWith once, and a background thread
 * then runs that same loop on the same socket.
 */
#include "transport/fake_stun_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/socket_address.h"

namespace webrtc::test {
namespace {

namespace stun = cricket::internal;
using internal::UdpAddress;

// The answering thread waits at most this long per NextRequest call, so the destructor's join
// returns about 50 ms after stopping_ is set.
constexpr auto kAnswerPoll = std::chrono::milliseconds(50);

}  // namespace

FakeStunServer::FakeStunServer() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
  RTC_CHECK(fd_.valid());
  // Port 0 lets the kernel choose a free port; getsockname then reads it back, so address() holds
  // the port tests must use.
  const std::optional<UdpAddress> any = UdpAddress::FromIpAndPort("127.0.0.1", 0);
  RTC_CHECK(bind(fd_.get(), any->sockaddr_ptr(), any->sockaddr_length()) == 0);
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  RTC_CHECK(getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound),
                        &length) == 0);
  address_ = *UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&bound),
                                       length);
}

FakeStunServer::~FakeStunServer() {
  // The thread checks stopping_ only between NextRequest calls, so it must be set before join or
  // join never returns; fd_ stays open until after this body.
  stopping_ = true;
  if (answering_.joinable())
    answering_.join();
}

std::optional<FakeStunServer::Request> FakeStunServer::NextRequest(
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0)
      return std::nullopt;
    pollfd readable{fd_.get(), POLLIN, 0};
    // A time-out, error or interrupted poll goes back to the deadline check rather than returning
    // early.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0)
      continue;
    uint8_t buffer[2048];
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t size = recvfrom(fd_.get(), buffer, sizeof(buffer), 0,
                                  reinterpret_cast<sockaddr*>(&from), &length);
    if (size <= 0)
      continue;
    const stun::StunParseResult parsed = stun::ParseStunMessage(
        std::span<const uint8_t>(buffer, static_cast<size_t>(size)));
    // Anything unparsable or not a binding request is dropped, and waiting goes on under the same
    // deadline.
    if (!parsed.message ||
        parsed.message->type() != stun::STUN_BINDING_REQUEST) {
      continue;
    }
    return Request{parsed.message->transaction_id(),
                   *UdpAddress::FromSockaddr(
                       reinterpret_cast<sockaddr*>(&from), length)};
  }
}

void FakeStunServer::Send(const UdpAddress& to,
                          std::span<const uint8_t> bytes) {
  RTC_CHECK(sendto(fd_.get(), bytes.data(), bytes.size(), 0, to.sockaddr_ptr(),
                   to.sockaddr_length()) == static_cast<ssize_t>(bytes.size()));
}

void FakeStunServer::AnswerEveryRequestWith(const UdpAddress& mapped) {
  RTC_CHECK(!answering_.joinable());
  // mapped is captured by value, so the caller's address may go away after this call.
  answering_ = std::thread([this, mapped] {
    while (!stopping_) {
      if (std::optional<Request> request = NextRequest(kAnswerPoll))
        Send(request->from, BindingResponse(request->id, mapped));
    }
  });
}

std::vector<uint8_t> FakeStunServer::BindingResponse(
    const stun::StunMessage::TransactionId& id,
    const UdpAddress& mapped) {
  stun::StunMessage response(stun::STUN_BINDING_RESPONSE, id);
  sockaddr_storage storage{};
  // FromSockAddr takes a sockaddr_storage, so the address is first copied into a zeroed one.
  std::memcpy(&storage, mapped.sockaddr_ptr(), mapped.sockaddr_length());
  rtc::SocketAddress address;
  RTC_CHECK(address.FromSockAddr(storage));
  response.AddAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS, address);
  return response.Write();
}

}  // namespace webrtc::test
