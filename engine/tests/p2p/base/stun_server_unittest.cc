/*
 * Runs a STUN server on a thread of its own and talks to it through a blocking UDP socket on the
 * test thread, which sends encoded requests and parses the answers. SetUp must finish before any
 * Send or Receive, because it fills in server_address_ and client_address_. The server is built
 * and destroyed only inside BlockingCall on its thread. The tests check which mapped-address
 * attribute comes back for modern and legacy ids, the error for an unsupported method, and that
 * junk, indications and responses get no answer.
 */
#include "p2p/base/stun_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "p2p/base/stun_message.h"
#include "rtc_base/thread.h"

namespace cricket {
namespace {

using internal::StunMessage;
using Bytes = std::vector<uint8_t>;

// Fills the id with seed, seed+1, ... (wrapping modulo 256), then, unless legacy is set,
// overwrites the first four bytes with the fixed prefix that non-legacy STUN messages carry. For
// example, MakeId(1) starts 0x21 0x12 0xa4 0x42 05 06 and MakeId(2, true) starts 02 03 04 05.
// Equal arguments give equal ids, which is how the tests match a response to its request.
StunMessage::TransactionId MakeId(uint8_t seed, bool legacy = false) {
  StunMessage::TransactionId id{};
  for (size_t i = 0; i < id.size(); ++i)
    id[i] = static_cast<uint8_t>(seed + i);
  if (!legacy) {
    id[0] = 0x21;
    id[1] = 0x12;
    id[2] = 0xa4;
    id[3] = 0x42;
  }
  return id;
}

// A STUN server on 127.0.0.1 served by a thread of its own, and a plain UDP
// client socket.
class StunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(thread_->Start());
    // The UDP socket is created on the server thread because it belongs to that thread's socket
    // server. Binding to port 0 picks a free port, which is read back into server_address_.
    thread_->BlockingCall([this] {
      auto* socket = rtc::AsyncUDPSocket::Create(
          thread_->socketserver(), rtc::SocketAddress("127.0.0.1", 0));
      ASSERT_NE(socket, nullptr);
      server_address_ = socket->GetLocalAddress();
      server_ = std::make_unique<StunServer>(socket);
    });
    client_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(client_, 0);
    sockaddr_storage any{};
    rtc::SocketAddress("127.0.0.1", 0).ToSockAddrStorage(&any);
    // The length passed is that of an IPv4 address, which is what ToSockAddrStorage wrote for
    // 127.0.0.1.
    ASSERT_EQ(
        bind(client_, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)),
        0);
    socklen_t length = sizeof(any);
    // The kernel chose the port during bind, so it is read back here for comparison with the
    // address the server reports.
    getsockname(client_, reinterpret_cast<sockaddr*>(&any), &length);
    client_address_.FromSockAddr(any);
    // A two-second receive timeout makes Receive return nullopt instead of blocking forever when
    // the server stays silent.
    const timeval timeout{2, 0};
    setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }

  void TearDown() override {
    // The server is destroyed on its own thread, before the thread itself goes away with the
    // fixture.
    thread_->BlockingCall([this] { server_.reset(); });
    close(client_);
  }

  void Send(const Bytes& bytes) {
    sockaddr_storage to{};
    const socklen_t length = server_address_.ToSockAddrStorage(&to);
    ASSERT_EQ(sendto(client_, bytes.data(), bytes.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), length),
              static_cast<ssize_t>(bytes.size()));
  }

  // Returns the next datagram parsed as STUN, or nullopt on a timeout, an error, an empty datagram
  // or bytes that do not parse.
  std::optional<StunMessage> Receive() {
    uint8_t buffer[2048];
    const ssize_t n = recv(client_, buffer, sizeof(buffer), 0);
    if (n <= 0)
      return std::nullopt;
    return internal::ParseStunMessage(std::span(buffer, static_cast<size_t>(n)))
        .message;
  }

  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<StunServer> server_;
  rtc::SocketAddress server_address_;
  rtc::SocketAddress client_address_;
  int client_ = -1;
};

TEST_F(StunServerTest, BindingRequestGetsTheSendersAddress) {
  Send(StunMessage(internal::STUN_BINDING_REQUEST, MakeId(1)).Write());
  const auto response = Receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type(), internal::STUN_BINDING_RESPONSE);
  EXPECT_EQ(response->transaction_id(), MakeId(1));
  EXPECT_EQ(response->GetAddress(internal::STUN_ATTR_XOR_MAPPED_ADDRESS),
            client_address_);
  // A request with the non-legacy prefix gets only the XOR form of the address.
  EXPECT_EQ(response->Find(internal::STUN_ATTR_MAPPED_ADDRESS), nullptr);
}

TEST_F(StunServerTest, LegacyRequestGetsMappedAddress) {
  Send(StunMessage(internal::STUN_BINDING_REQUEST, MakeId(2, /*legacy=*/true))
           .Write());
  const auto response = Receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->transaction_id(), MakeId(2, true));
  EXPECT_EQ(response->GetAddress(internal::STUN_ATTR_MAPPED_ADDRESS),
            client_address_);
  // A legacy id gets only the plain form.
  EXPECT_EQ(response->Find(internal::STUN_ATTR_XOR_MAPPED_ADDRESS), nullptr);
}

TEST_F(StunServerTest, OtherRequestsGetError600) {
  Send(StunMessage(internal::TURN_ALLOCATE_REQUEST, MakeId(3)).Write());
  const auto response = Receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type(), 0x0113);
  const auto error = response->GetErrorCode();
  ASSERT_TRUE(error);
  // Comparing the code and reason pins the exact error the server writes for any request method it
  // does not handle.
  EXPECT_EQ(error->code, 600);
  EXPECT_EQ(error->reason, "Operation Not Supported");
}

TEST_F(StunServerTest, GarbageIndicationsAndResponsesAreNotAnswered) {
  Send(Bytes{0xde, 0xad, 0xbe, 0xef});
  Send(Bytes(3000, 0x00));
  Send(StunMessage(internal::STUN_BINDING_INDICATION, MakeId(4)).Write());
  Send(StunMessage(internal::STUN_BINDING_RESPONSE, MakeId(5)).Write());
  Send(StunMessage(internal::STUN_BINDING_REQUEST, MakeId(6)).Write());
  // The first answer is the one to the last datagram: nothing else was
  // answered.
  const auto response = Receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->transaction_id(), MakeId(6));
}

}  // namespace
}  // namespace cricket
