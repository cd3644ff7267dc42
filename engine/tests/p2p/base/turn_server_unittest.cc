#include "p2p/base/turn_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/stun_message.h"
#include "p2p/base/turn_framing.h"
#include "rtc_base/thread.h"

namespace cricket {
namespace {

using internal::StunMessage;
using Bytes = std::vector<uint8_t>;

// Two seconds bounds every blocking receive, so a missing answer fails the test instead of hanging
// it.
const timeval kReceiveTimeout{2, 0};

// Ids differ only in their last byte, a counter shared by every test that wraps to 0 after 255
// calls. The first four bytes are the fixed STUN prefix, and the rest are zero.
StunMessage::TransactionId NextId() {
  static uint8_t counter = 0;
  StunMessage::TransactionId id = {0x21, 0x12, 0xa4, 0x42};
  id[15] = ++counter;
  return id;
}

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

int BoundSocket(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_storage address{};
  rtc::SocketAddress("127.0.0.1", 0).ToSockAddrStorage(&address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout,
             sizeof(kReceiveTimeout));
  return fd;
}

rtc::SocketAddress LocalAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  rtc::SocketAddress result;
  result.FromSockAddr(address);
  return result;
}

// A TURN client on a blocking TCP socket, frame by frame.
class TurnTcpClient {
 public:
  explicit TurnTcpClient(const rtc::SocketAddress& server)
      : fd_(BoundSocket(SOCK_STREAM)) {
    sockaddr_storage to{};
    const socklen_t length = server.ToSockAddrStorage(&to);
    // The connection is made in the constructor, and tests check connected() before relying on it.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), length) == 0;
  }
  ~TurnTcpClient() { close(fd_); }

  bool connected() const { return connected_; }
  rtc::SocketAddress address() const { return LocalAddress(fd_); }

  void SendBytes(const Bytes& bytes) {
    // MSG_NOSIGNAL makes writing to a connection the server has already closed fail with an error
    // instead of raising SIGPIPE and killing the test process.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // The next whole frame; nullopt on timeout or when the server closed the
  // connection.
  std::optional<Bytes> ReadFrame() {
    // Loops until the buffer holds a whole frame, cutting it off the front and keeping any
    // following bytes for the next call. A malformed header gives up at once, and a timeout or
    // close from recv ends the loop with nullopt.
    while (true) {
      const internal::TcpFrame frame = internal::ReadTcpFrame(buffer_);
      if (frame.status == internal::TcpFrame::kComplete) {
        Bytes out(buffer_.begin(),
                  buffer_.begin() + static_cast<ptrdiff_t>(frame.size));
        buffer_.erase(buffer_.begin(),
                      buffer_.begin() + static_cast<ptrdiff_t>(frame.size));
        return out;
      }
      if (frame.status == internal::TcpFrame::kMalformed)
        return std::nullopt;
      uint8_t chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0)
        return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  std::optional<StunMessage> ReadStun() {
    const auto frame = ReadFrame();
    if (!frame)
      return std::nullopt;
    return internal::ParseStunMessage(*frame).message;
  }

  // Sends a request and returns the response, keeping its bytes for integrity
  // checks.
  std::optional<StunMessage> Request(const StunMessage& request,
                                     std::span<const uint8_t> key = {}) {
    SendBytes(request.Write(key));
    const auto frame = ReadFrame();
    if (!frame)
      return std::nullopt;
    last_response_ = *frame;
    return internal::ParseStunMessage(*frame).message;
  }

  // True when the server closes the connection within the receive timeout.
  bool ClosedByServer() {
    uint8_t chunk[256];
    while (true) {
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n == 0)
        return true;
      if (n < 0)
        return errno == ECONNRESET;
    }
  }

  const Bytes& last_response() const { return last_response_; }

 private:
  int fd_;
  bool connected_ = false;
  Bytes buffer_;
  Bytes last_response_;
};

// Returns -1 when there is no message, 0 for a message without an error code, and the code
// otherwise. This lets the tests use 0 to mean success.
int ErrorCodeOf(const std::optional<StunMessage>& message) {
  if (!message)
    return -1;
  const auto error = message->GetErrorCode();
  return error ? error->code : 0;
}

// A TURN server as the program sets it up (TCP listener, relay sockets on
// 0.0.0.0), on 127.0.0.1, served by a thread of its own.
class TurnServerTest : public ::testing::Test {
 protected:
  // The user and password that SetUp gives to the server. Allocate defaults to them.
  static constexpr char kUser[] = "lqex";
  static constexpr char kPassword[] = "lqex";

  void SetUp() override {
    thread_ = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(thread_->Start());
    // The listener and the relay factory are created on the server thread because they belong to
    // its socket server. Port 0 picks a free listening port, read back into server_address_.
    thread_->BlockingCall([this] {
      server_ = std::make_unique<TurnServer>(thread_.get());
      server_->SetCredentials(kUser, kPassword);
      // The peers of these tests are sockets on 127.0.0.1.
      server_->set_allow_local_peers_for_testing(true);
      rtc::Socket* listener =
          thread_->socketserver()->CreateSocket(AF_INET, SOCK_STREAM);
      listener->Bind(rtc::SocketAddress("127.0.0.1", 0));
      listener->Listen(5);
      server_address_ = listener->GetLocalAddress();
      server_->AddInternalServerSocket(listener, PROTO_TCP);
      server_->SetExternalSocketFactory(
          new rtc::BasicPacketSocketFactory(thread_->socketserver()),
          rtc::SocketAddress(rtc::SocketAddress("0.0.0.0", 3478).ipaddr(), 0));
    });
    peer_ = BoundSocket(SOCK_DGRAM);
  }

  void TearDown() override {
    thread_->BlockingCall([this] { server_.reset(); });
    close(peer_);
  }

  // The count is read on the server thread, so the value reflects every request the server has
  // already answered.
  size_t Allocations() {
    return thread_->BlockingCall(
        [this] { return server_->allocation_count(); });
  }

  // Allocate: a first try for the realm and nonce, then the request with
  // credentials.
  std::optional<StunMessage> Allocate(TurnTcpClient* client,
                                      std::string_view user = kUser,
                                      std::string_view password = kPassword) {
    // The first request carries no credentials; its 401 answer supplies the realm and nonce. Any
    // other answer is returned unchanged, and then the fixture's user, realm, nonce and key keep
    // their old values.
    StunMessage probe(internal::TURN_ALLOCATE_REQUEST, NextId());
    // 17, the IP protocol number of UDP, goes in the top byte of the attribute, and the other
    // three bytes are zero.
    probe.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
    const auto challenge = client->Request(probe);
    if (ErrorCodeOf(challenge) != 401)
      return challenge;
    // These values stay in the fixture so that later Authenticated calls reuse the same realm and
    // nonce. A 401 without REALM or NONCE would dereference an empty optional here.
    realm_ = std::string(*challenge->GetByteString(internal::STUN_ATTR_REALM));
    nonce_ = std::string(*challenge->GetByteString(internal::STUN_ATTR_NONCE));
    // The key comes from the user and password passed in, not from the fixture's constants, so
    // wrong credentials give a key the server rejects.
    key_ = internal::LongTermCredentialKey(user, realm_, password);
    user_ = std::string(user);
    StunMessage request(internal::TURN_ALLOCATE_REQUEST, NextId());
    request.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
    return Authenticated(client, request);
  }

  // Takes the request by value and appends USERNAME, REALM and NONCE from the last Allocate, then
  // sends it with integrity under key_. A test that changes nonce_ or key_ before calling it sends
  // forged values.
  std::optional<StunMessage> Authenticated(TurnTcpClient* client,
                                           StunMessage request) {
    request.AddByteString(internal::STUN_ATTR_USERNAME, user_);
    request.AddByteString(internal::STUN_ATTR_REALM, realm_);
    request.AddByteString(internal::STUN_ATTR_NONCE, nonce_);
    return client->Request(request, key_);
  }

  void SendToRelay(const rtc::SocketAddress& relayed, const Bytes& data) {
    sockaddr_storage to{};
    const socklen_t length = relayed.ToSockAddrStorage(&to);
    sendto(peer_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
           length);
  }

  // Returns nullopt on a timeout and otherwise fills from with the sender, which the tests compare
  // with the relayed port.
  std::optional<Bytes> PeerReceive(rtc::SocketAddress* from) {
    uint8_t buffer[2048];
    sockaddr_storage sender{};
    socklen_t length = sizeof(sender);
    const ssize_t n = recvfrom(peer_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0)
      return std::nullopt;
    from->FromSockAddr(sender);
    return Bytes(buffer, buffer + n);
  }

  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<TurnServer> server_;
  rtc::SocketAddress server_address_;
  int peer_ = -1;
  std::string user_, realm_, nonce_;
  std::array<uint8_t, 16> key_{};
};

// The 401 must carry the default realm and a 32-character nonce, and it must not create an
// allocation.
TEST_F(TurnServerTest, AllocateWithoutCredentialsIsChallenged) {
  TurnTcpClient client(server_address_);
  ASSERT_TRUE(client.connected());
  StunMessage request(internal::TURN_ALLOCATE_REQUEST, NextId());
  request.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  const auto response = client.Request(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type(), 0x0113);
  EXPECT_EQ(ErrorCodeOf(response), 401);
  EXPECT_EQ(response->GetByteString(internal::STUN_ATTR_REALM),
            TurnServer::kDefaultRealm);
  EXPECT_EQ(
      response->GetByteString(internal::STUN_ATTR_NONCE).value_or("").size(),
      32u);
  EXPECT_EQ(response->Find(internal::STUN_ATTR_XOR_RELAYED_ADDRESS), nullptr);
  EXPECT_EQ(Allocations(), 0u);
}

TEST_F(TurnServerTest, AuthenticatedClientRelaysBothWays) {
  TurnTcpClient client(server_address_);
  const auto allocated = Allocate(&client);
  ASSERT_TRUE(allocated);
  ASSERT_EQ(allocated->message_class(), internal::kStunSuccess)
      << ErrorCodeOf(allocated);
  EXPECT_TRUE(internal::VerifyMessageIntegrity(client.last_response(),
                                               *allocated, key_));
  // The lifetime is in seconds. 600 matches the ten minutes that PermissionsAndAllocationsExpire
  // relies on.
  EXPECT_EQ(allocated->GetUInt32(internal::STUN_ATTR_LIFETIME), 600u);
  EXPECT_EQ(allocated->GetAddress(internal::STUN_ATTR_XOR_MAPPED_ADDRESS),
            client.address());
  const auto relayed =
      allocated->GetAddress(internal::STUN_ATTR_XOR_RELAYED_ADDRESS);
  ASSERT_TRUE(relayed);
  // Relay sockets on 0.0.0.0 are announced with the address the client reached.
  EXPECT_EQ(relayed->ipaddr().ToString(), "127.0.0.1");
  EXPECT_EQ(Allocations(), 1u);
  const rtc::SocketAddress peer = LocalAddress(peer_);

  // Without a permission, neither direction passes.
  StunMessage early(internal::TURN_SEND_INDICATION, NextId());
  early.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
  early.AddByteString(internal::STUN_ATTR_DATA, "too early");
  client.SendBytes(early.Write());
  SendToRelay(*relayed, ToBytes("unsolicited"));
  // A round trip after the datagram is queued: the server has seen it before it
  // reads the permission below.
  ASSERT_TRUE(
      client.Request(StunMessage(internal::STUN_BINDING_REQUEST, NextId())));

  StunMessage permission(internal::TURN_CREATE_PERMISSION_REQUEST, NextId());
  permission.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
  const auto permitted = Authenticated(&client, permission);
  ASSERT_TRUE(permitted);
  EXPECT_EQ(permitted->message_class(), internal::kStunSuccess)
      << ErrorCodeOf(permitted);

  StunMessage send(internal::TURN_SEND_INDICATION, NextId());
  send.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
  send.AddByteString(internal::STUN_ATTR_DATA, "to peer");
  client.SendBytes(send.Write());
  rtc::SocketAddress from;
  EXPECT_EQ(PeerReceive(&from), ToBytes("to peer"));
  // The peer sees the datagram coming from the relayed port, so replies aimed at that port reach
  // the allocation.
  EXPECT_EQ(from.port(), relayed->port());

  SendToRelay(*relayed, ToBytes("to client"));
  const auto data = client.ReadStun();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type(), internal::TURN_DATA_INDICATION);
  EXPECT_EQ(data->GetAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS), peer);
  EXPECT_EQ(data->GetByteString(internal::STUN_ATTR_DATA), "to client");

  StunMessage bind(internal::TURN_CHANNEL_BIND_REQUEST, NextId());
  // The channel number goes in the high 16 bits of the attribute, and the low 16 bits are zero.
  bind.AddUInt32(internal::STUN_ATTR_CHANNEL_NUMBER, 0x4000u << 16);
  bind.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
  const auto bound = Authenticated(&client, bind);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->message_class(), internal::kStunSuccess)
      << ErrorCodeOf(bound);

  Bytes channel_data;
  internal::AppendChannelData(0x4000, ToBytes("on channel"), &channel_data);
  client.SendBytes(channel_data);
  EXPECT_EQ(PeerReceive(&from), ToBytes("on channel"));

  SendToRelay(*relayed, ToBytes("back"));
  // Once the channel is bound, data from that peer comes back as ChannelData, not as a data
  // indication, so it is read as a raw frame.
  const auto frame = client.ReadFrame();
  ASSERT_TRUE(frame);
  const auto back = internal::ParseChannelData(*frame);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel, 0x4000);
  EXPECT_EQ(Bytes(back->payload.begin(), back->payload.end()), ToBytes("back"));
}

TEST_F(TurnServerTest, PeersOnThisHostAreForbidden) {
  // This turns the restriction back on for this test only, after SetUp turned it off.
  thread_->BlockingCall(
      [this] { server_->set_allow_local_peers_for_testing(false); });
  TurnTcpClient client(server_address_);
  const auto allocated = Allocate(&client);
  ASSERT_TRUE(allocated);
  ASSERT_EQ(allocated->message_class(), internal::kStunSuccess);
  // Loopback and link-local, and the server's own listening address.
  for (const rtc::SocketAddress& peer :
       {LocalAddress(peer_), rtc::SocketAddress("169.254.1.1", 9),
        server_address_}) {
    StunMessage permission(internal::TURN_CREATE_PERMISSION_REQUEST, NextId());
    permission.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
    EXPECT_EQ(ErrorCodeOf(Authenticated(&client, permission)), 403)
        << peer.ToString();
    StunMessage bind(internal::TURN_CHANNEL_BIND_REQUEST, NextId());
    bind.AddUInt32(internal::STUN_ATTR_CHANNEL_NUMBER, 0x4000u << 16);
    bind.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, peer);
    EXPECT_EQ(ErrorCodeOf(Authenticated(&client, bind)), 403)
        << peer.ToString();
  }
  StunMessage elsewhere(internal::TURN_CREATE_PERMISSION_REQUEST, NextId());
  elsewhere.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS,
                       rtc::SocketAddress("198.51.100.7", 9));
  // An outside address is accepted. This shows the 403s above come from the address and not from
  // the request.
  EXPECT_EQ(ErrorCodeOf(Authenticated(&client, elsewhere)), 0);
}

TEST_F(TurnServerTest, ExternalAddressOfANatIsAnnounced) {
  // 198.51.100.7 is not on this machine: the relay listens on every interface
  // and tells clients the external address. Nothing is sent there.
  thread_->BlockingCall([this] {
    // The relay factory is replaced before any allocation exists, so the first relay socket
    // already announces the new address.
    server_->SetExternalSocketFactory(
        new rtc::BasicPacketSocketFactory(thread_->socketserver()),
        rtc::SocketAddress("198.51.100.7", 0));
  });
  TurnTcpClient client(server_address_);
  const auto allocated = Allocate(&client);
  ASSERT_EQ(ErrorCodeOf(allocated), 0);
  const auto relayed =
      allocated->GetAddress(internal::STUN_ATTR_XOR_RELAYED_ADDRESS);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->ipaddr().ToString(), "198.51.100.7");
  EXPECT_NE(relayed->port(), 0);
}

TEST_F(TurnServerTest, WrongCredentialsAreRefused) {
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"lqex", "wrong"}, {"intruder", "lqex"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    TurnTcpClient client(server_address_);
    EXPECT_EQ(ErrorCodeOf(Allocate(&client, c.user, c.password)), 401);
  }
  EXPECT_EQ(Allocations(), 0u);
}

TEST_F(TurnServerTest, ServerWithoutCredentialsRelaysForNobody) {
  // Empty server credentials mean nobody authenticates, not even a client that also sends empty
  // credentials.
  thread_->BlockingCall([this] { server_->SetCredentials("", ""); });
  TurnTcpClient client(server_address_);
  EXPECT_EQ(ErrorCodeOf(Allocate(&client, "", "")), 401);
  EXPECT_EQ(ErrorCodeOf(Allocate(&client)), 401);
  EXPECT_EQ(Allocations(), 0u);
}

TEST_F(TurnServerTest, ForgedNonceIsStaleAndMissingUsernameIsBad) {
  TurnTcpClient client(server_address_);
  // The wrong password still returns the 401, which sets realm_, nonce_ and user_. The key and
  // nonce are then replaced by hand.
  ASSERT_EQ(ErrorCodeOf(Allocate(&client, kUser, "wrong")), 401);
  key_ = internal::LongTermCredentialKey(kUser, realm_, kPassword);
  // The key is correct, but the nonce was never issued, so the server answers 438 and sends a
  // fresh 32-character nonce.
  nonce_ = std::string(32, '0');
  StunMessage request(internal::TURN_ALLOCATE_REQUEST, NextId());
  request.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  const auto stale = Authenticated(&client, request);
  EXPECT_EQ(ErrorCodeOf(stale), 438);
  EXPECT_EQ(stale->GetByteString(internal::STUN_ATTR_NONCE).value_or("").size(),
            32u);

  StunMessage anonymous(internal::TURN_ALLOCATE_REQUEST, NextId());
  anonymous.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  // The request has integrity under a valid key but no USERNAME, so the server answers 400 and
  // does not treat it as unauthenticated.
  EXPECT_EQ(ErrorCodeOf(client.Request(anonymous, key_)), 400);
  EXPECT_EQ(Allocations(), 0u);
}

TEST_F(TurnServerTest, RefreshWithLifetimeZeroFreesTheAllocation) {
  TurnTcpClient client(server_address_);
  ASSERT_EQ(ErrorCodeOf(Allocate(&client)), 0);
  ASSERT_EQ(Allocations(), 1u);
  StunMessage refresh(internal::TURN_REFRESH_REQUEST, NextId());
  // A lifetime of 0 releases the allocation at once. A second refresh finds nothing and gets 437.
  refresh.AddUInt32(internal::STUN_ATTR_LIFETIME, 0);
  const auto released = Authenticated(&client, refresh);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->message_class(), internal::kStunSuccess);
  EXPECT_EQ(released->GetUInt32(internal::STUN_ATTR_LIFETIME), 0u);
  EXPECT_EQ(Allocations(), 0u);
  StunMessage again(internal::TURN_REFRESH_REQUEST, NextId());
  EXPECT_EQ(ErrorCodeOf(Authenticated(&client, again)), 437);
}

TEST_F(TurnServerTest, PermissionsAndAllocationsExpire) {
  // The clock is atomic because the server thread reads it while the test thread moves it forward.
  std::atomic<int64_t> now_ms{1'000'000};
  thread_->BlockingCall([&] {
    server_->set_clock_for_testing([&now_ms] { return now_ms.load(); });
  });
  TurnTcpClient client(server_address_);
  const auto allocated = Allocate(&client);
  ASSERT_EQ(ErrorCodeOf(allocated), 0);
  const auto relayed =
      allocated->GetAddress(internal::STUN_ATTR_XOR_RELAYED_ADDRESS);
  StunMessage permission(internal::TURN_CREATE_PERMISSION_REQUEST, NextId());
  permission.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS,
                        LocalAddress(peer_));
  ASSERT_EQ(ErrorCodeOf(Authenticated(&client, permission)), 0);

  // Five minutes on, the permission is gone: the peer's packet is dropped, so
  // the next frame the client reads is the answer to its next request.
  now_ms += 301'000;
  SendToRelay(*relayed, ToBytes("expired"));
  // The datagram waits in the relay socket before this request is sent, so the
  // server has dealt with it by the time the answer arrives.
  ASSERT_TRUE(
      client.Request(StunMessage(internal::STUN_BINDING_REQUEST, NextId())));
  StunMessage renewed(internal::TURN_CREATE_PERMISSION_REQUEST, NextId());
  renewed.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, LocalAddress(peer_));
  const auto answer = Authenticated(&client, renewed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message_class(), internal::kStunSuccess);

  // Past the allocation's ten minutes, it is gone too.
  now_ms += 300'000;
  StunMessage refresh(internal::TURN_REFRESH_REQUEST, NextId());
  EXPECT_EQ(ErrorCodeOf(Authenticated(&client, refresh)), 437);
  EXPECT_EQ(Allocations(), 0u);
}

TEST_F(TurnServerTest, AllocationsAreBounded) {
  // With a limit of 1, a second Allocate on the same connection gets 437 because that connection
  // already holds an allocation. A new connection from the same host with the same credentials
  // gets 486.
  thread_->BlockingCall([this] { server_->set_max_allocations_per_client(1); });
  TurnTcpClient first(server_address_);
  ASSERT_EQ(ErrorCodeOf(Allocate(&first)), 0);
  StunMessage second_on_first(internal::TURN_ALLOCATE_REQUEST, NextId());
  second_on_first.AddUInt32(internal::STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  EXPECT_EQ(ErrorCodeOf(Authenticated(&first, second_on_first)), 437);
  TurnTcpClient second(server_address_);
  EXPECT_EQ(ErrorCodeOf(Allocate(&second)), 486);
  EXPECT_EQ(Allocations(), 1u);
}

// Binding requests on the TCP listener are answered like those of the STUN server, with the XOR
// form of the client's address.
TEST_F(TurnServerTest, BindingOverTcpGetsXorMappedAddress) {
  TurnTcpClient client(server_address_);
  const auto response =
      client.Request(StunMessage(internal::STUN_BINDING_REQUEST, NextId()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type(), internal::STUN_BINDING_RESPONSE);
  EXPECT_EQ(response->GetAddress(internal::STUN_ATTR_XOR_MAPPED_ADDRESS),
            client.address());
}

TEST_F(TurnServerTest, HostileStreamsNeverHurtTheServer) {
  {
    // Bytes that are neither STUN nor ChannelData: the connection is closed.
    TurnTcpClient client(server_address_);
    client.SendBytes(Bytes{0x80, 0x00, 0xff, 0xff, 1, 2, 3, 4});
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // The largest announced frame, cut short by a close; then data without an
    // allocation.
    TurnTcpClient truncated(server_address_);
    // This connection is left with a partial frame when its client closes at the end of the block.
    // The server must simply drop it.
    truncated.SendBytes(Bytes{0x00, 0x01, 0xff, 0xfc, 0x21, 0x12, 0xa4, 0x42});
    TurnTcpClient no_allocation(server_address_);
    Bytes channel_data;
    // 60000 bytes of ChannelData and a send indication from a connection without an allocation
    // must both be ignored.
    internal::AppendChannelData(0x4000, Bytes(60000, 7), &channel_data);
    no_allocation.SendBytes(channel_data);
    StunMessage send(internal::TURN_SEND_INDICATION, NextId());
    send.AddAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS, LocalAddress(peer_));
    send.AddByteString(internal::STUN_ATTR_DATA, "not relayed");
    no_allocation.SendBytes(send.Write());
    // A STUN frame that does not parse (attribute overruns) is dropped, the
    // connection lives.
    no_allocation.SendBytes(Bytes{
        0x00, 0x01, 0x00, 0x04, 0x21, 0x12, 0xa4, 0x42, 0,    0,    0,   0, 0,
        0,    0,    0,    0,    0,    0,    0,    0x00, 0x06, 0x00, 0x40});
    // The binding response proves that this connection is still served after everything it sent
    // before.
    const auto response = no_allocation.Request(
        StunMessage(internal::STUN_BINDING_REQUEST, NextId()));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->type(), internal::STUN_BINDING_RESPONSE);
  }
  // A fresh connection after the hostile ones shows the server as a whole still answers.
  TurnTcpClient healthy(server_address_);
  const auto response =
      healthy.Request(StunMessage(internal::STUN_BINDING_REQUEST, NextId()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type(), internal::STUN_BINDING_RESPONSE);
}

}  // namespace
}  // namespace cricket
