/*
 * Drives IceLiteAgent through its public calls, with time passed explicitly as now_ms, so no clock
 * or socket is involved. Check builds a binding request as a controlling peer sends it, and Signed
 * writes it with MESSAGE-INTEGRITY keyed by a password plus FINGERPRINT. The tests cover answers
 * to good and bad checks, and selection and nomination of pairs. They also cover path validation
 * of a newly nominated pair through TakeDueRequest and the peer's answer, and consent expiry
 * through Tick. The remaining tests cover forgotten addresses, closing, credential generation,
 * reading the local ufrag of a request, and first-byte classification of datagrams.
 */
#include "transport/ice_lite_agent.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "p2p/base/stun_message.h"
#include "rtc_base/socket_address.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;
using cricket::internal::ParseStunMessage;
using cricket::internal::StunMessage;
using cricket::internal::VerifyMessageIntegrity;
namespace stun = cricket::internal;

// Check's default USERNAME "LoCa:peer" puts this local ufrag first and kRemoteUfrag second, which
// is the order the agent accepts in requests it receives.
constexpr char kLocalUfrag[] = "LoCa";
constexpr char kLocalPwd[] = "localpasswordof24chars++";
constexpr char kRemoteUfrag[] = "peer";
// Socket id of the first pair; tests use 2 for a second socket.
constexpr int kSocket = 1;

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

UdpAddress Address(const char* ip, uint16_t port) {
  return *UdpAddress::FromIpAndPort(ip, port);
}

StunMessage::TransactionId NewTransactionId() {
  // The static counter changes the last byte on every call, so ids differ; being uint8_t, it wraps
  // after 256 calls.
  static uint8_t counter = 0;
  return {0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, ++counter};
}

// A binding request as a controlling browser sends it, before signing.
StunMessage Check(std::string_view username = "LoCa:peer",
                  bool use_candidate = false) {
  StunMessage request(stun::STUN_BINDING_REQUEST, NewTransactionId());
  request.AddByteString(stun::STUN_ATTR_USERNAME, username);
  request.AddUInt32(stun::STUN_ATTR_PRIORITY, 0x6e0001ff);
  // ICE-CONTROLLING is what a peer in the controlling role sends; the case that adds
  // ICE-CONTROLLED instead is answered with 487.
  request.AddUInt64(stun::STUN_ATTR_ICE_CONTROLLING, 0x0123456789abcdefULL);
  if (use_candidate)
    request.AddAttribute(stun::STUN_ATTR_USE_CANDIDATE, {});
  return request;
}

Bytes Signed(const StunMessage& message, std::string_view pwd = kLocalPwd) {
  // Keyed by kLocalPwd by default, because the agent checks incoming requests against its own
  // password; Write({}, true) elsewhere gives FINGERPRINT without MESSAGE-INTEGRITY.
  return message.Write(AsBytes(pwd), /*fingerprint=*/true);
}

class IceLiteAgentTest : public ::testing::Test {
 protected:
  IceLiteAgentTest() : agent_(IceCredentials{kLocalUfrag, kLocalPwd}) {
    // With remote credentials set, the remote part of USERNAME must be "peer".
    agent_.SetRemoteCredentials(kRemoteUfrag, "remotepassword");
  }

  // Sends a signed check; true when the agent answered with a success.
  bool SendCheck(const UdpAddress& from,
                 bool use_candidate,
                 int64_t now_ms,
                 int socket_id = kSocket) {
    // Both a missing answer and an error response make this return false.
    const auto answer = agent_.HandleStun(
        socket_id, from, Signed(Check("LoCa:peer", use_candidate)), now_ms);
    if (!answer)
      return false;
    const auto parsed = ParseStunMessage(*answer);
    return parsed.message &&
           parsed.message->type() == stun::STUN_BINDING_RESPONSE;
  }

  IceLiteAgent agent_;
};

TEST_F(IceLiteAgentTest, AnswersAValidCheckWithTheSenderAndOurIntegrity) {
  const struct {
    const char* ip;
    uint16_t port;
  } senders[] = {{"198.18.0.2", 51234}, {"2001:db8::7", 40000}};
  // One IPv4 and one IPv6 sender, each with a fresh agent, so XOR-MAPPED-ADDRESS is checked for
  // both families and no state carries over.
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.ip);
    IceLiteAgent agent(IceCredentials{kLocalUfrag, kLocalPwd});
    agent.SetRemoteCredentials(kRemoteUfrag, "remotepassword");
    const StunMessage request = Check();
    const UdpAddress from = Address(sender.ip, sender.port);
    const auto answer = agent.HandleStun(kSocket, from, Signed(request), 0);
    ASSERT_TRUE(answer);
    const auto parsed = ParseStunMessage(*answer);
    ASSERT_TRUE(parsed.message) << parsed.error;
    const StunMessage& response = *parsed.message;
    EXPECT_EQ(response.type(), stun::STUN_BINDING_RESPONSE);
    EXPECT_EQ(response.transaction_id(), request.transaction_id());
    EXPECT_EQ(response.GetAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS),
              rtc::SocketAddress(sender.ip, sender.port));
    EXPECT_TRUE(response.has_fingerprint());
    // The success is signed with the password of the agent that was asked, not the peer's.
    EXPECT_TRUE(VerifyMessageIntegrity(*answer, response, AsBytes(kLocalPwd)));
    EXPECT_FALSE(
        VerifyMessageIntegrity(*answer, response, AsBytes("remotepassword")));

    EXPECT_EQ(agent.state(), IceLiteAgent::State::kConnected);
    ASSERT_TRUE(agent.selected());
    EXPECT_EQ(agent.selected()->socket_id, kSocket);
    EXPECT_EQ(agent.selected()->remote, from);
    EXPECT_TRUE(agent.IsValidatedAddress(from));
    // Validation is per address and port: the same IP on another port is not validated.
    EXPECT_FALSE(agent.IsValidatedAddress(Address(sender.ip, 1)));
  }
}

TEST_F(IceLiteAgentTest, AnswersBadChecksAsTheRfcsSay) {
  constexpr int kNoAnswer = -1;
  constexpr int kSuccess = 0;
  // Takes the message by value, so a fresh Check() can be extended inline with one extra
  // attribute.
  auto with = [](StunMessage message, uint16_t type, Bytes value) {
    message.AddAttribute(type, value);
    return message;
  };
  StunMessage no_username(stun::STUN_BINDING_REQUEST, NewTransactionId());
  no_username.AddUInt32(stun::STUN_ATTR_PRIORITY, 1);
  StunMessage::TransactionId legacy_id = NewTransactionId();
  // The "no magic cookie" case depends on this changed first byte; such a request gets no answer
  // at all.
  legacy_id[0] = 0;
  StunMessage legacy(stun::STUN_BINDING_REQUEST, legacy_id);
  legacy.AddByteString(stun::STUN_ATTR_USERNAME, "LoCa:peer");
  StunMessage allocate(stun::TURN_ALLOCATE_REQUEST, NewTransactionId());
  allocate.AddByteString(stun::STUN_ATTR_USERNAME, "LoCa:peer");
  StunMessage response(stun::STUN_BINDING_RESPONSE, NewTransactionId());
  response.AddByteString(stun::STUN_ATTR_USERNAME, "LoCa:peer");
  StunMessage indication(stun::STUN_BINDING_INDICATION, NewTransactionId());
  Bytes bad_fingerprint = Signed(Check());
  // FINGERPRINT is written last, so flipping the last bit spoils only its value; such a datagram
  // is dropped without an answer.
  bad_fingerprint.back() ^= 1;

  const struct {
    const char* name;
    Bytes bytes;
    int answer;              // kNoAnswer, kSuccess or an error code
    // In the table, errors raised after the request authenticated are signed: 400 for another
    // method, 420 and 487. The 400 and 401 from failed authentication are not signed.
    bool integrity = false;  // the error carries MESSAGE-INTEGRITY
  } cases[] = {
      {"no MESSAGE-INTEGRITY", Check().Write({}, true), 400},
      {"no USERNAME", Signed(no_username), 400},
      {"another local ufrag", Signed(Check("LoCb:peer")), 401},
      {"another remote ufrag", Signed(Check("LoCa:other")), 401},
      {"USERNAME without a colon", Signed(Check("LoCa")), 401},
      {"signed with another password", Signed(Check(), "x"), 401},
      {"bad FINGERPRINT", bad_fingerprint, kNoAnswer},
      {"not STUN", Bytes{0x80, 0x60, 0, 1}, kNoAnswer},
      {"a response", Signed(response), kNoAnswer},
      {"an indication", indication.Write({}, true), kNoAnswer},
      {"no magic cookie", Signed(legacy), kNoAnswer},
      {"not a binding request", Signed(allocate), 400, true},
      {"unknown mandatory attribute",
       Signed(with(Check(), 0x0030, {1, 2, 3, 4})), 420, true},
      {"peer controlled too",
       Signed(with(Check(), stun::STUN_ATTR_ICE_CONTROLLED, Bytes(8, 1))), 487,
       true},
      {"unknown optional attribute",
       Signed(with(Check(), 0xC057, {0, 1, 0, 0})), kSuccess},
  };
  const UdpAddress from = Address("198.18.0.2", 5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh agent per case, so an earlier success cannot validate the sender for a later case.
    IceLiteAgent agent(IceCredentials{kLocalUfrag, kLocalPwd});
    agent.SetRemoteCredentials(kRemoteUfrag, "remotepassword");
    const auto answer = agent.HandleStun(kSocket, from, c.bytes, 0);
    if (c.answer == kNoAnswer) {
      EXPECT_FALSE(answer);
    } else {
      ASSERT_TRUE(answer);
      const auto parsed = ParseStunMessage(*answer);
      ASSERT_TRUE(parsed.message) << parsed.error;
      // The request is parsed again so the answer's transaction id and method can be compared with
      // it; error responses keep the request's method.
      const auto request = ParseStunMessage(c.bytes);
      EXPECT_EQ(parsed.message->transaction_id(),
                request.message->transaction_id());
      EXPECT_TRUE(parsed.message->has_fingerprint());
      if (c.answer != kSuccess) {
        EXPECT_EQ(parsed.message->message_class(), stun::kStunError);
        EXPECT_EQ(parsed.message->method(), request.message->method());
        const auto error = parsed.message->GetErrorCode();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.answer);
        EXPECT_EQ(parsed.message->integrity_offset().has_value(), c.integrity);
        if (c.integrity) {
          EXPECT_TRUE(VerifyMessageIntegrity(*answer, *parsed.message,
                                             AsBytes(kLocalPwd)));
        }
        // UNKNOWN-ATTRIBUTES lists the refused type 0x0030 as its two big-endian bytes; the 0xC057
        // case is ignored and answered with success.
        if (c.answer == 420) {
          const auto unknown =
              parsed.message->GetByteString(stun::STUN_ATTR_UNKNOWN_ATTRIBUTES);
          EXPECT_EQ(unknown, std::string_view("\x00\x30", 2));
        }
      }
    }
    // Only a success validates the sender.
    EXPECT_EQ(agent.IsValidatedAddress(from), c.answer == kSuccess);
    // Whatever arrived, only a success reaches kConnected; every other case leaves the agent in
    // kChecking.
    EXPECT_EQ(agent.state(), c.answer == kSuccess
                                 ? IceLiteAgent::State::kConnected
                                 : IceLiteAgent::State::kChecking);
  }
}

// The sample request of RFC 5769 section 2.1, signed elsewhere with the
// short-term password "VOgYmcXo6WrTqBz/QlBxDz". It carries ICE-CONTROLLED, so
// a lite agent that verified it answers 487.
TEST(IceLiteAgentRfcVectorTest,
     VerifiesForeignIntegrityAndAnswersRoleConflict) {
  // The agent must verify an integrity value computed by another implementation, so this table
  // must stay byte for byte as it is.
  const Bytes request = {
      0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01,
      0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10,
      0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
      0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
      0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,
      0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
      0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c,
      0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
      0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf,
  };
  const std::string pwd = "VOgYmcXo6WrTqBz/QlBxDz";
  // The ufrags must match the request's USERNAME to get past the 401 checks; the remote password
  // plays no part in checking a request.
  IceLiteAgent agent(IceCredentials{"evtj", pwd});
  agent.SetRemoteCredentials("h6vY", "unused");
  const auto answer =
      agent.HandleStun(kSocket, Address("192.0.2.1", 32853), request, 0);
  ASSERT_TRUE(answer);
  const auto parsed = ParseStunMessage(*answer);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->type(), stun::STUN_BINDING_ERROR_RESPONSE);
  EXPECT_EQ(parsed.message->GetErrorCode()->code, 487);
  EXPECT_TRUE(VerifyMessageIntegrity(*answer, *parsed.message, AsBytes(pwd)));
  // A verified check answered with 487 neither validates the sender nor connects.
  EXPECT_EQ(agent.state(), IceLiteAgent::State::kChecking);
}

TEST(IceLiteAgentCredentialsTest, AcceptsAnyRemoteUfragUntilItIsKnown) {
  IceLiteAgent agent(IceCredentials{kLocalUfrag, kLocalPwd});
  EXPECT_EQ(agent.state(), IceLiteAgent::State::kNew);
  const UdpAddress from = Address("198.18.0.2", 5000);
  EXPECT_TRUE(agent.HandleStun(kSocket, from, Signed(Check("LoCa:early")), 0));
  EXPECT_EQ(agent.state(), IceLiteAgent::State::kConnected);
  // Before this call the remote part "early" was accepted and connected the agent; once "peer" is
  // known, the same check gets 401.
  agent.SetRemoteCredentials(kRemoteUfrag, "remotepassword");
  const auto answer =
      agent.HandleStun(kSocket, from, Signed(Check("LoCa:early")), 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ParseStunMessage(*answer).message->GetErrorCode()->code, 401);
}

TEST_F(IceLiteAgentTest, FirstPairServesAtOnceAndItsNominationNeedsNoProof) {
  const UdpAddress a = Address("198.18.0.2", 5000);
  const UdpAddress b = Address("198.18.0.2", 5002);
  const UdpAddress c = Address("198.18.0.3", 5000);
  EXPECT_FALSE(agent_.selected());

  // The first valid pair serves until the peer nominates; checks on other
  // pairs do not move it.
  ASSERT_TRUE(SendCheck(a, false, 0));
  // b on socket 2 is validated too, but the first pair stays selected.
  ASSERT_TRUE(SendCheck(b, false, 10, /*socket_id=*/2));
  EXPECT_EQ(agent_.selected()->remote, a);
  EXPECT_FALSE(agent_.nominated());
  ASSERT_TRUE(SendCheck(a, true, 20));
  EXPECT_EQ(agent_.selected()->remote, a);
  EXPECT_TRUE(agent_.nominated());
  // The nomination is of the pair already in use, so no validation request is queued.
  EXPECT_FALSE(agent_.TakeDueRequest(20));

  EXPECT_TRUE(agent_.IsValidatedAddress(a));
  EXPECT_TRUE(agent_.IsValidatedAddress(b));
  EXPECT_FALSE(agent_.IsValidatedAddress(c));
}

// A nomination of another pair, once one is in use, sends a binding request
// of ours there; only its authenticated success response from that pair moves
// the media.
constexpr char kRemotePwd[] = "remotepassword";

struct PathFixture {
  const UdpAddress in_use = Address("198.18.0.2", 5000);
  const UdpAddress nominated = Address("198.18.0.9", 7000);
  IceLiteAgent agent{IceCredentials{kLocalUfrag, kLocalPwd}};

  PathFixture() { agent.SetRemoteCredentials(kRemoteUfrag, kRemotePwd); }

  // Sends a check with USE-CANDIDATE; the agent's answer is ignored.
  void Nominate(const UdpAddress& from, int socket_id, int64_t now_ms) {
    agent.HandleStun(socket_id, from, Signed(Check("LoCa:peer", true)), now_ms);
  }

  // The first pair in use, then a nomination of `nominated` on socket 2;
  // returns the request that makes the agent send, in its wire form.
  Bytes NominateAnother() {
    // The first nomination at 0 selects in_use at once; the one at 100 leaves it selected and
    // queues a request due at 100 for socket 2.
    Nominate(in_use, kSocket, 0);
    Nominate(nominated, 2, 100);
    EXPECT_EQ(agent.selected()->remote, in_use);
    const auto request = agent.TakeDueRequest(100);
    if (!request) {
      ADD_FAILURE() << "no request";
      return {};
    }
    EXPECT_EQ(request->pair, (IcePair{2, nominated}));
    return request->bytes;
  }
};

// The peer's answer to `request`.
Bytes Answer(const StunMessage& request,
             std::string_view pwd = kRemotePwd,
             uint16_t type = stun::STUN_BINDING_RESPONSE) {
  // Echoes the request's transaction id and is signed with the peer's password by default, since
  // answers to the agent's own requests are checked with that password.
  StunMessage response(type, request.transaction_id());
  response.AddAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      rtc::SocketAddress("198.18.0.1", 3478));
  if (type == stun::STUN_BINDING_ERROR_RESPONSE)
    response.AddErrorCode(487, "Role Conflict");
  return Signed(response, pwd);
}

TEST(IceLiteAgentPathTest, RequestCarriesThePeersCredentialsAndAFreshId) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    PathFixture path;
    const Bytes wire = path.NominateAnother();
    const auto parsed = ParseStunMessage(wire);
    ASSERT_TRUE(parsed.message) << parsed.error;
    const StunMessage& request = *parsed.message;
    EXPECT_EQ(request.type(), stun::STUN_BINDING_REQUEST);
    // In outgoing requests the peer's ufrag comes first, the reverse of the incoming "LoCa:peer".
    EXPECT_EQ(request.GetByteString(stun::STUN_ATTR_USERNAME),
              std::string_view("peer:LoCa"));
    EXPECT_TRUE(VerifyMessageIntegrity(wire, request, AsBytes(kRemotePwd)));
    EXPECT_TRUE(request.has_fingerprint());
    // The lite agent sends as the controlled side, so it carries ICE-CONTROLLED and never
    // nominates with USE-CANDIDATE.
    EXPECT_TRUE(request.Find(stun::STUN_ATTR_ICE_CONTROLLED));
    EXPECT_FALSE(request.Find(stun::STUN_ATTR_USE_CANDIDATE));
    EXPECT_FALSE(request.IsLegacy());
    // Retransmissions repeat the request.
    EXPECT_EQ(
        path.agent.TakeDueRequest(100 + IcePathValidator::kFirstTimeoutMs)
            ->bytes,
        wire);
    const auto& id = request.transaction_id();
    // The first four bytes are skipped, so only the remaining 12 bytes count; 20 distinct values
    // mean each fixture got its own id.
    ids.insert(std::string(id.begin() + 4, id.end()));
  }
  // Every validation has its own unpredictable 96-bit id.
  EXPECT_EQ(ids.size(), 20u);
}

// Only the first case moves the media. An error answer also settles the pending pair, but without
// moving; every other case leaves the pair pending.
TEST(IceLiteAgentPathTest, MovesOnlyOnTheAuthenticatedAnswerOfThatPair) {
  const UdpAddress nominated = Address("198.18.0.9", 7000);
  const struct {
    const char* name;
    std::function<Bytes(const StunMessage&)> answer;
    UdpAddress from;
    int socket_id;
    bool moves;
    bool settles;  // no more requests for the pair
  } cases[] = {
      {"the answer", [](const StunMessage& r) { return Answer(r); }, nominated,
       2, true, true},
      {"an error answer",
       [](const StunMessage& r) {
         return Answer(r, kRemotePwd, stun::STUN_BINDING_ERROR_RESPONSE);
       },
       nominated, 2, false, true},
      {"from another address", [](const StunMessage& r) { return Answer(r); },
       Address("198.18.0.9", 7001), 2, false, false},
      {"on another socket", [](const StunMessage& r) { return Answer(r); },
       nominated, kSocket, false, false},
      {"signed with our password",
       [](const StunMessage& r) { return Answer(r, kLocalPwd); }, nominated, 2,
       false, false},
      {"unsigned",
       [](const StunMessage& r) {
         return StunMessage(stun::STUN_BINDING_RESPONSE, r.transaction_id())
             .Write({}, true);
       },
       nominated, 2, false, false},
      {"another transaction",
       [](const StunMessage&) {
         return Answer(
             StunMessage(stun::STUN_BINDING_REQUEST, NewTransactionId()));
       },
       nominated, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathFixture path;
    const Bytes request = path.NominateAnother();
    // Answers are answered with nothing.
    EXPECT_FALSE(path.agent.HandleStun(
        c.socket_id, c.from, c.answer(*ParseStunMessage(request).message),
        150));
    const IcePair expected =
        c.moves ? IcePair{2, nominated} : IcePair{kSocket, path.in_use};
    EXPECT_EQ(path.agent.selected(), expected);
    EXPECT_EQ(path.agent.pending_pair().has_value(), !c.settles);
    EXPECT_TRUE(path.agent.nominated());
    // Consent runs on the new pair from the switch on (the old one's last
    // check was at 0).
    path.agent.Tick(150 + IceLiteAgent::kConsentTimeoutMs - 1);
    EXPECT_EQ(path.agent.state() == IceLiteAgent::State::kConnected, c.moves);
  }
}

TEST(IceLiteAgentPathTest, AnAddressThatNeverAnswersGetsAFewRequests) {
  PathFixture path;
  path.NominateAnother();
  // The peer keeps nominating there, and once somewhere else; the pair in
  // use keeps its consent.
  int sent = 1;
  int64_t last_ms = 100;
  for (int64_t now_ms = 101; now_ms < 20'000; ++now_ms) {
    if (now_ms % 50 == 0) {
      path.Nominate(path.nominated, 2, now_ms);
      // These checks on in_use every 50 ms keep its consent alive for the whole run.
      path.agent.HandleStun(kSocket, path.in_use, Signed(Check()), now_ms);
    }
    if (now_ms == 1'000)
      path.Nominate(Address("198.18.0.9", 7002), 2, now_ms);
    if (path.agent.TakeDueRequest(now_ms)) {
      ++sent;
      last_ms = now_ms;
    }
    if (now_ms == 3'800) {
      // One round, shared by both nominated pairs, within 2 s.
      EXPECT_EQ(sent, IcePathValidator::kTransmissions);
      EXPECT_LE(last_ms, 100 + 2'000);
    }
  }
  // A round at most every 3.75 s, and the pair in use never moved.
  EXPECT_LE(sent, IcePathValidator::kTransmissions * (20'000 / 3'750 + 1));
  EXPECT_EQ(path.agent.selected()->remote, path.in_use);
  EXPECT_EQ(path.agent.state(), IceLiteAgent::State::kConnected);
}

// A newer nomination during a round takes over its remaining requests; one
// that comes after the round's last request (sent 1.75 s into it) gets a
// round of its own. Either way the new pair is asked, and its answer moves
// the media.
TEST(IceLiteAgentPathTest, EveryNewNominationGetsRequestsOfItsOwn) {
  const UdpAddress late = Address("198.18.0.9", 7004);
  const struct {
    int64_t nominated_ms;
    int requests;  // to the late pair
  } cases[] = {
      {1'000, 1},  // three of the first round were sent (100, 350, 850)
      {1'900, IcePathValidator::kTransmissions},  // the last one too (1850)
      {4'000, IcePathValidator::kTransmissions},  // the round gave up (3850)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nominated_ms);
    PathFixture path;
    path.NominateAnother();  // its first request at 100
    int requests = 0;
    for (int64_t now_ms = 101; now_ms < 10'000; ++now_ms) {
      if (now_ms == c.nominated_ms)
        path.Nominate(late, 2, now_ms);
      const auto request = path.agent.TakeDueRequest(now_ms);
      // Only requests to the late pair are counted.
      if (!request || request->pair.remote != late)
        continue;
      // The late pair answers its last request (and nothing more is sent).
      if (++requests == c.requests) {
        path.agent.HandleStun(
            2, late, Answer(*ParseStunMessage(request->bytes).message), now_ms);
      }
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(path.agent.selected(), (IcePair{2, late}));
  }
}

TEST_F(IceLiteAgentTest, ConsentExpiresThirtySecondsAfterTheLastCheck) {
  const UdpAddress selected = Address("198.18.0.2", 5000);
  const UdpAddress other = Address("198.18.0.2", 5002);
  ASSERT_TRUE(SendCheck(selected, true, 1'000));
  // The check at 20'000 on the selected pair is the last one that counts, so consent ends at
  // 50'000.
  ASSERT_TRUE(SendCheck(selected, false, 20'000));
  // Checks on another pair say nothing about the selected one.
  ASSERT_TRUE(SendCheck(other, false, 45'000));
  agent_.Tick(49'999);
  EXPECT_EQ(agent_.state(), IceLiteAgent::State::kConnected);
  agent_.Tick(50'000);
  EXPECT_EQ(agent_.state(), IceLiteAgent::State::kFailed);
  // Consent lost: nothing more is sent or taken.
  EXPECT_FALSE(agent_.selected());
  EXPECT_FALSE(agent_.IsValidatedAddress(selected));
  EXPECT_FALSE(agent_.HandleStun(kSocket, selected, Signed(Check()), 50'001));
  EXPECT_EQ(agent_.state(), IceLiteAgent::State::kFailed);
}

// A peer that validates address after address (it knows the password) keeps
// a bounded set: the transport is told of each address it pushes out, and of
// the rest once consent is lost, so that its routing table stays as small.
TEST_F(IceLiteAgentTest, TellsOfEveryAddressItForgets) {
  const UdpAddress selected = Address("198.18.0.2", 5000);
  ASSERT_TRUE(SendCheck(selected, true, 0));
  // The same remote address on another socket is one more pair.
  ASSERT_TRUE(SendCheck(selected, false, 0, /*socket_id=*/2));
  std::vector<UdpAddress> others;
  for (uint16_t port = 6000; port < 6040; ++port) {
    others.push_back(Address("198.18.0.3", port));
    // 40 more addresses are validated at time 1, far more than the agent keeps.
    ASSERT_TRUE(SendCheck(others.back(), false, 1));
  }
  const std::vector<UdpAddress> forgotten = agent_.TakeForgottenAddresses();
  std::set<std::string> forgotten_texts;
  for (const UdpAddress& address : forgotten)
    forgotten_texts.insert(address.ToString());
  // Equal sizes mean no address was reported twice.
  EXPECT_EQ(forgotten_texts.size(), forgotten.size());
  EXPECT_FALSE(forgotten_texts.contains(selected.ToString()));
  size_t remembered = 0;
  for (const UdpAddress& address : others) {
    const bool validated = agent_.IsValidatedAddress(address);
    remembered += validated;
    // Each address is either still validated or was reported forgotten, never both and never
    // neither.
    EXPECT_NE(validated, forgotten_texts.contains(address.ToString()))
        << address.ToString();
  }
  EXPECT_LT(remembered, 16u);
  EXPECT_TRUE(agent_.IsValidatedAddress(selected));
  EXPECT_EQ(agent_.selected()->remote, selected);
  // Taking the list empties it.
  EXPECT_TRUE(agent_.TakeForgottenAddresses().empty());

  // The selected pair's last check was at 0, so consent fails here. Every address still held is
  // then reported: the remembered others plus the selected address, counted once though it sits on
  // two sockets.
  agent_.Tick(IceLiteAgent::kConsentTimeoutMs);
  ASSERT_EQ(agent_.state(), IceLiteAgent::State::kFailed);
  EXPECT_EQ(agent_.TakeForgottenAddresses().size(), remembered + 1);
}

TEST_F(IceLiteAgentTest, ClosedAgentAnswersNothing) {
  const UdpAddress from = Address("198.18.0.2", 5000);
  ASSERT_TRUE(SendCheck(from, true, 0));
  agent_.Close();
  EXPECT_EQ(agent_.state(), IceLiteAgent::State::kClosed);
  EXPECT_FALSE(agent_.selected());
  EXPECT_FALSE(agent_.HandleStun(kSocket, from, Signed(Check()), 1));
  agent_.Tick(100'000);
  // Once closed, Tick does not move the state again.
  EXPECT_EQ(agent_.state(), IceLiteAgent::State::kClosed);
}

TEST(IceLiteAgentCredentialsTest, GeneratesRandomIceCharCredentials) {
  const std::string ice_chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const IceCredentials credentials = IceCredentials::Generate();
    EXPECT_EQ(credentials.ufrag.size(), 8u);
    EXPECT_EQ(credentials.pwd.size(), 24u);
    EXPECT_EQ(
        (credentials.ufrag + credentials.pwd).find_first_not_of(ice_chars),
        std::string::npos);
    seen.insert(credentials.ufrag);
    seen.insert(credentials.pwd);
  }
  // 100 ufrags and 100 passwords are all distinct, so none repeat within or across kinds.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(IceLiteAgentCredentialsTest, FindsTheLocalUfragOfARequest) {
  StunMessage response(stun::STUN_BINDING_RESPONSE, NewTransactionId());
  response.AddByteString(stun::STUN_ATTR_USERNAME, "LoCa:peer");
  StunMessage no_username(stun::STUN_BINDING_REQUEST, NewTransactionId());
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::string> ufrag;
  } cases[] = {
      {"signed check", Signed(Check()), "LoCa"},
      {"unsigned check", Check("abc:def").Write(), "abc"},
      {"empty local part", Check(":peer").Write(), std::nullopt},
      {"no colon", Check("LoCa").Write(), std::nullopt},
      {"no USERNAME", no_username.Write(), std::nullopt},
      {"a response", response.Write(), std::nullopt},
      {"not STUN", Bytes{0x16, 0xfe, 0xfd, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text before the colon is returned without any integrity check; an empty local part, no
    // colon, no USERNAME, a response or a non-STUN datagram all give nullopt.
    EXPECT_EQ(IceLiteAgent::LocalUfragOfRequest(c.bytes), c.ufrag);
  }
}

TEST(ClassifyDatagramTest, UsesTheFirstByteRanges) {
  const struct {
    Bytes bytes;
    DatagramKind kind;
  } cases[] = {
      {{}, DatagramKind::kOther},
      {{0}, DatagramKind::kStun},
      {{3, 9}, DatagramKind::kStun},
      {{4}, DatagramKind::kOther},
      {{16}, DatagramKind::kOther},  // ZRTP
      {{20}, DatagramKind::kDtls},
      {{22, 0xfe, 0xfd}, DatagramKind::kDtls},
      {{63}, DatagramKind::kDtls},
      {{64}, DatagramKind::kOther},  // TURN channel
      {{127}, DatagramKind::kOther},
      {{128}, DatagramKind::kRtpOrRtcp},
      {{0x80, 0xc8}, DatagramKind::kRtpOrRtcp},
      {{191}, DatagramKind::kRtpOrRtcp},
      {{192}, DatagramKind::kOther},
      {{255}, DatagramKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.empty() ? -1 : c.bytes[0]);
    // By these cases, an empty datagram is kOther; a first byte of 0–3 is STUN, 20–63 is DTLS and
    // 128–191 is RTP or RTCP; every other byte is kOther.
    EXPECT_EQ(ClassifyDatagram(c.bytes), c.kind);
  }
}

}  // namespace
}  // namespace webrtc::internal
