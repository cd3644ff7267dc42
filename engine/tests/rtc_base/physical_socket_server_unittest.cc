/*
 * Drives real loopback sockets through the socket server of an AutoThread. The tests cover UDP
 * datagrams with their sender address, bind conflicts for UDP and TCP, a full TCP accept, data and
 * close sequence, and a receive callback that destroys another socket while events are being
 * dispatched. Events are delivered only while the thread processes messages, so each test turns
 * the loop with PumpUntil until its condition holds. kLoopback uses port 0, which lets the system
 * choose a free port; GetLocalAddress then reports the port chosen.
 */
#include "rtc_base/physical_socket_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtc_base/async_udp_socket.h"
#include "rtc_base/socket.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

const SocketAddress kLoopback("127.0.0.1", 0);

// Serves the loop until done() or two seconds have passed.
template <class Done>
bool PumpUntil(Thread* thread, Done done) {
  // The deadline stops a test that never sees its event after about two seconds. done() is
  // evaluated once more on return, so a condition that became true during the last ProcessMessages
  // call still counts.
  const int64_t deadline = TimeMillis() + 2000;
  while (!done() && TimeMillis() < deadline)
    thread->ProcessMessages(5);
  return done();
}

TEST(PhysicalSocketServerTest, UdpDatagramsArriveWithTheirSender) {
  AutoThread thread;
  std::unique_ptr<AsyncUDPSocket> a(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  std::unique_ptr<AsyncUDPSocket> b(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  ASSERT_TRUE(a && b);
  std::string received;
  SocketAddress from;
  b->RegisterReceivedPacketCallback([&](AsyncPacketSocket*,
                                        std::span<const uint8_t> payload,
                                        const SocketAddress& sender) {
    received.assign(payload.begin(), payload.end());
    from = sender;
  });
  // SendTo returns the number of bytes sent. b's local address carries the port the system
  // assigned at creation.
  ASSERT_EQ(a->SendTo("hello", 5, b->GetLocalAddress(), PacketOptions()), 5);
  ASSERT_TRUE(PumpUntil(&thread, [&] { return !received.empty(); }));
  EXPECT_EQ(received, "hello");
  EXPECT_EQ(from, a->GetLocalAddress());
}

TEST(PhysicalSocketServerTest, CreateFailsWhenThePortIsTaken) {
  AutoThread thread;
  std::unique_ptr<AsyncUDPSocket> first(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  ASSERT_TRUE(first);
  std::unique_ptr<AsyncUDPSocket> second(
      AsyncUDPSocket::Create(thread.socketserver(), first->GetLocalAddress()));
  // Binding to the exact address and port of a live socket fails, and Create returns null instead
  // of a socket.
  EXPECT_EQ(second, nullptr);
}

TEST(PhysicalSocketServerTest, ListenNeedsASuccessfulBind) {
  AutoThread thread;
  std::unique_ptr<Socket> first(
      thread.socketserver()->CreateSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(first->Bind(kLoopback), 0);
  ASSERT_EQ(first->Listen(5), 0);
  std::unique_ptr<Socket> second(
      thread.socketserver()->CreateSocket(AF_INET, SOCK_STREAM));
  // Bind on the port the listener holds fails, and GetError reports EADDRINUSE.
  EXPECT_NE(second->Bind(first->GetLocalAddress()), 0);
  EXPECT_EQ(second->GetError(), EADDRINUSE);
  // Otherwise the system would listen on a port of its own choosing.
  EXPECT_NE(second->Listen(5), 0);
}

TEST(PhysicalSocketServerTest, TcpAcceptConnectDataAndOrderlyClose) {
  AutoThread thread;
  std::unique_ptr<Socket> listener(
      thread.socketserver()->CreateSocket(AF_INET, SOCK_STREAM));
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->Bind(kLoopback), 0);
  ASSERT_EQ(listener->Listen(5), 0);
  std::unique_ptr<Socket> accepted;
  // A listening socket signals a read event when a connection is waiting. Accept takes that
  // connection, and the unique_ptr owns the new socket.
  listener->SignalReadEvent.Connect(
      [&](Socket* s) { accepted.reset(s->Accept(nullptr)); });

  std::unique_ptr<Socket> client(
      thread.socketserver()->CreateSocket(AF_INET, SOCK_STREAM));
  bool connected = false;
  client->SignalConnectEvent.Connect([&](Socket*) { connected = true; });
  ASSERT_EQ(client->Connect(listener->GetLocalAddress()), 0);
  // Both ends must report before data is sent: the connect event on the client and the accepted
  // socket on the listener side.
  ASSERT_TRUE(
      PumpUntil(&thread, [&] { return connected && accepted != nullptr; }));
  EXPECT_EQ(accepted->GetRemoteAddress(), client->GetLocalAddress());

  std::string received;
  int close_error = -1;
  accepted->SignalReadEvent.Connect([&](Socket* s) {
    // Recv can return fewer bytes than were sent, so the handler appends across read events until
    // the text is complete.
    char buffer[16];
    const int n = s->Recv(buffer, sizeof(buffer), nullptr);
    if (n > 0)
      received.append(buffer, static_cast<size_t>(n));
  });
  accepted->SignalCloseEvent.Connect(
      [&](Socket*, int error) { close_error = error; });
  ASSERT_EQ(client->Send("ping", 4), 4);
  ASSERT_TRUE(PumpUntil(&thread, [&] { return received == "ping"; }));
  // Destroying the client closes its end. The accepted socket must see a close event with error 0
  // and then report CS_CLOSED.
  client.reset();
  ASSERT_TRUE(PumpUntil(&thread, [&] { return close_error != -1; }));
  EXPECT_EQ(close_error, 0);
  EXPECT_EQ(accepted->GetState(), Socket::CS_CLOSED);
}

TEST(PhysicalSocketServerTest, SocketDestroyedByAnEarlierCallbackGetsNoEvent) {
  AutoThread thread;
  std::unique_ptr<AsyncUDPSocket> a(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  std::unique_ptr<AsyncUDPSocket> b(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  std::unique_ptr<AsyncUDPSocket> sender(
      AsyncUDPSocket::Create(thread.socketserver(), kLoopback));
  int deliveries = 0;
  // Both datagrams wait before the loop runs, so both sockets are in one batch
  // of events; the first one served destroys the other, which then must not be
  // called.
  auto destroy_other = [&](AsyncPacketSocket* self, std::span<const uint8_t>,
                           const SocketAddress&) {
    ++deliveries;
    if (self == a.get()) {
      b.reset();
    } else {
      a.reset();
    }
  };
  a->RegisterReceivedPacketCallback(destroy_other);
  b->RegisterReceivedPacketCallback(destroy_other);
  sender->SendTo("x", 1, a->GetLocalAddress(), PacketOptions());
  sender->SendTo("y", 1, b->GetLocalAddress(), PacketOptions());
  ASSERT_TRUE(PumpUntil(&thread, [&] { return deliveries >= 1; }));
  // After the first delivery, one more round of processing gives a wrongly delivered second event
  // the chance to appear before the count is checked.
  thread.ProcessMessages(20);
  EXPECT_EQ(deliveries, 1);
  // True only when exactly one of the two pointers is null, that is, exactly one socket was
  // destroyed.
  EXPECT_TRUE(!a != !b);
}

}  // namespace
}  // namespace rtc
