// A DTLS client and server in one process, passing datagrams through their
// callbacks on a manual clock.

#include "transport/dtls_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transport/srtp_session.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) {
  // Copies the characters as bytes, without a terminator.
  return Bytes(text.begin(), text.end());
}

// One side: its transport, what it sent (tagged with the flight it belongs
// to: the datagrams one call produced) and what it was told.
struct Endpoint {
  // Shared and kept by Reset, so fingerprints stay the same from case to case.
  std::shared_ptr<const DtlsCertificate> certificate;
  std::unique_ptr<DtlsTransport> transport;
  // Each datagram is tagged with the flight counter at the time it was sent. DeliverOne drops
  // those whose flight is in lost_flights.
  std::deque<std::pair<int, Bytes>> outbox;
  // Counts this side's calls that sent anything; only Run advances it.
  int flight = 0;
  int datagrams_sent = 0;
  // Compared against kMtu to show the flights were fragmented.
  size_t largest_datagram = 0;
  std::set<int> lost_flights;
  std::optional<SrtpKeyingMaterial> keys;
  std::vector<std::string> failures;
  std::vector<Bytes> received;
  // Counts on_closed calls.
  int closed = 0;
  // Lets a test act from inside on_application_data, even by destroying the transport.
  std::function<void()> after_data;  // runs after each record received

  // Done once connected or failed; Handshake stops when both sides are done.
  bool done() const { return keys || !failures.empty(); }
};

class DtlsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test generates both certificates once; Reset keeps them.
    client_.certificate = DtlsCertificate::Generate();
    server_.certificate = DtlsCertificate::Generate();
    ASSERT_TRUE(client_.certificate && server_.certificate);
  }

  // Fresh endpoints with the same certificates.
  void Reset() {
    // Assigning a fresh Endpoint destroys the old transport and clears the outbox, flight,
    // counters and results. The certificate is saved first and put back afterwards.
    for (Endpoint* endpoint : {&client_, &server_}) {
      auto certificate = endpoint->certificate;
      *endpoint = Endpoint();
      endpoint->certificate = std::move(certificate);
    }
  }

  // `fingerprint` overrides the peer's true fingerprint.
  void Create(Endpoint& endpoint,
              DtlsRole role,
              const Endpoint& peer,
              const std::string& algorithm = "sha-256",
              std::optional<std::string> fingerprint = std::nullopt) {
    // The callbacks capture the endpoint by reference, and the endpoint is a fixture member, so it
    // outlives its transport. The default fingerprint hashes the peer's certificate with the same
    // algorithm, so the peer needs a certificate but not yet a transport.
    DtlsTransport::Callbacks callbacks;
    callbacks.send = [&endpoint](std::span<const uint8_t> datagram) {
      // Records the datagram under the current flight, then updates the count and the largest
      // size.
      endpoint.outbox.emplace_back(endpoint.flight,
                                   Bytes(datagram.begin(), datagram.end()));
      ++endpoint.datagrams_sent;
      endpoint.largest_datagram =
          std::max(endpoint.largest_datagram, datagram.size());
    };
    callbacks.on_connected = [&endpoint](const SrtpKeyingMaterial& keys) {
      endpoint.keys = keys;
    };
    callbacks.on_application_data = [&endpoint](std::span<const uint8_t> data) {
      endpoint.received.emplace_back(data.begin(), data.end());
      // Runs the hook after the data is recorded, so a hook that destroys the transport still
      // leaves the record in `received`.
      if (endpoint.after_data)
        endpoint.after_data();
    };
    callbacks.on_failed = [&endpoint](const std::string& reason) {
      endpoint.failures.push_back(reason);
    };
    callbacks.on_closed = [&endpoint] { ++endpoint.closed; };
    std::string error;
    endpoint.transport =
        DtlsTransport::Create(endpoint.certificate, role, algorithm,
                              fingerprint.value_or(CertificateFingerprint(
                                  peer.certificate->certificate(), algorithm)),
                              std::move(callbacks), &error);
    ASSERT_TRUE(endpoint.transport) << error;
    // A 20 ms first timeout keeps retransmissions quick in real time as well.
    endpoint.transport->set_initial_retransmission_timeout_ms(20);
  }

  // `client_sees` overrides the fingerprint the client checks the server against; `server_sees`
  // does the same for the server.
  void CreatePair(std::optional<std::string> client_sees = std::nullopt,
                  std::optional<std::string> server_sees = std::nullopt) {
    Create(client_, DtlsRole::kClient, server_, "sha-256", client_sees);
    Create(server_, DtlsRole::kServer, client_, "sha-256", server_sees);
  }

  // Runs `call` on `endpoint`; what it sends is one flight.
  template <typename Call>
  void Run(Endpoint& endpoint, Call call) {
    // The flight advances only if the call sent something. A server's Start sends nothing, so its
    // hello flight is still flight 0, as the loss cases expect.
    const int before = endpoint.datagrams_sent;
    call();
    if (endpoint.datagrams_sent > before)
      ++endpoint.flight;
  }

  // Delivers what is in flight, both ways, until nothing is left.
  void Deliver() {
    // At most one datagram per round. Thanks to the short-circuit, the server's outbox is served
    // only when the client's is empty. Stops on the first round with nothing to deliver; 1000
    // rounds catch transports that keep answering each other.
    for (int round = 0; round < 1000; ++round) {
      if (!DeliverOne(client_, server_) && !DeliverOne(server_, client_))
        return;
    }
    FAIL() << "the transports kept sending";
  }

  // The front datagram is always removed. A lost flight or a destroyed receiver just drops it, and
  // true still means something was taken. The receiver's replies are counted as its own flight
  // through Run.
  bool DeliverOne(Endpoint& from, Endpoint& to) {
    if (from.outbox.empty())
      return false;
    const int flight = from.outbox.front().first;
    const Bytes datagram = std::move(from.outbox.front().second);
    from.outbox.pop_front();
    if (from.lost_flights.count(flight) == 0 && to.transport) {
      Run(to, [&] { to.transport->HandleDatagram(datagram, now_ms_); });
    }
    return true;
  }

  // Starts the handshake and runs it to its end, firing timers on the manual
  // clock. OpenSSL keeps its own clock for retransmissions, so a timer may
  // need a few real milliseconds more: waits for that, within a bound.
  void Handshake() {
    // The server's Start sends nothing, as the first test checks; the client's Start sends the
    // ClientHello.
    Run(client_, [&] { client_.transport->Start(now_ms_); });
    Run(server_, [&] { server_.transport->Start(now_ms_); });
    // Real-time bound on the whole loop.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      Deliver();
      if (client_.done() && server_.done())
        return;
      // Finds the earliest timer of either side.
      std::optional<int64_t> next;
      for (Endpoint* endpoint : {&client_, &server_}) {
        const auto at = endpoint->transport->NextTimeoutMs();
        if (at && (!next || *at < *next))
          next = at;
      }
      // Nobody has a timer, so the loop would never end; the test judges the result.
      if (!next)
        return;  // nobody waits for anything any more
      // The max keeps the manual clock from going back when a timer is already due.
      now_ms_ = std::max(now_ms_, *next);
      // Snapshot used to tell whether firing the timers sent anything.
      const int sent = client_.datagrams_sent + server_.datagrams_sent;
      for (Endpoint* endpoint : {&client_, &server_}) {
        const auto at = endpoint->transport->NextTimeoutMs();
        // Fires every timer that is due now, not just the earliest, and counts each resend as a
        // new flight.
        if (at && *at <= now_ms_)
          Run(*endpoint, [&] { endpoint->transport->OnTimeout(now_ms_); });
      }
      // Nothing was resent because OpenSSL's own clock has not reached its timeout yet, so the
      // loop waits a real millisecond.
      if (client_.datagrams_sent + server_.datagrams_sent == sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void ExpectConnected() {
    EXPECT_TRUE(client_.keys && server_.keys);
    EXPECT_EQ(client_.failures, std::vector<std::string>());
    EXPECT_EQ(server_.failures, std::vector<std::string>());
    EXPECT_TRUE(client_.transport->connected());
    EXPECT_TRUE(server_.transport->connected());
  }

  // Sends `data` from one side; returns its datagram.
  Bytes SendRecord(Endpoint& from, const Bytes& data) {
    Run(from, [&] { EXPECT_TRUE(from.transport->SendApplicationData(data)); });
    EXPECT_EQ(from.outbox.size(), 1u);
    Bytes datagram = from.outbox.back().second;
    from.outbox.clear();
    return datagram;
  }

  // The manual clock in milliseconds, started well above zero.
  int64_t now_ms_ = 1'000'000;
  Endpoint client_;
  Endpoint server_;
};

TEST_F(DtlsTransportTest, ClientAndServerConnectWithMirroredGcmKeys) {
  CreatePair();
  // A server sends nothing and keeps no timer until a ClientHello arrives.
  EXPECT_FALSE(server_.transport->NextTimeoutMs()) << "a server waits";
  Run(client_, [&] { client_.transport->Start(now_ms_); });
  ASSERT_EQ(client_.outbox.size(), 1u) << "the ClientHello";
  ASSERT_TRUE(client_.transport->NextTimeoutMs());
  EXPECT_GT(*client_.transport->NextTimeoutMs(), now_ms_);
  // The first timer falls within the 20 ms set by Create.
  EXPECT_LE(*client_.transport->NextTimeoutMs(), now_ms_ + 20);

  Handshake();
  ExpectConnected();
  ASSERT_TRUE(client_.keys && server_.keys);
  // Browsers offer GCM, and we prefer it.
  EXPECT_EQ(client_.keys->profile, SrtpProfile::kAeadAes128Gcm);
  EXPECT_EQ(server_.keys->profile, SrtpProfile::kAeadAes128Gcm);
  // A 16-byte AES-128 key plus a 12-byte GCM salt.
  EXPECT_EQ(client_.keys->local_key_and_salt.size(), 16u + 12u);
  // The sides mirror each other: each one's local key is the other's remote key, and the two
  // directions differ.
  EXPECT_EQ(client_.keys->local_key_and_salt,
            server_.keys->remote_key_and_salt);
  EXPECT_EQ(client_.keys->remote_key_and_salt,
            server_.keys->local_key_and_salt);
  EXPECT_NE(client_.keys->local_key_and_salt,
            client_.keys->remote_key_and_salt);
  // Once connected, no timer is left.
  EXPECT_FALSE(client_.transport->NextTimeoutMs()) << "nothing to resend";
  // The certificate flights are fragmented to fit.
  EXPECT_LE(client_.largest_datagram, size_t{DtlsTransport::kMtu});
  EXPECT_LE(server_.largest_datagram, size_t{DtlsTransport::kMtu});
}

TEST_F(DtlsTransportTest, KeysOfTheHandshakeCarrySrtpBetweenThePeers) {
  CreatePair();
  Handshake();
  ASSERT_TRUE(client_.keys && server_.keys);
  std::string error;
  auto client_out = SrtpSession::Create(
      *client_.keys, SrtpSession::Direction::kOutbound, &error);
  auto server_in = SrtpSession::Create(
      *server_.keys, SrtpSession::Direction::kInbound, &error);
  // Skipped when the SRTP library is absent, detected from the error text.
  if (!client_out && error.find("no SRTP library") != std::string::npos)
    GTEST_SKIP() << error;
  ASSERT_TRUE(client_out && server_in) << error;
  // A packet protected with the client's outbound keys must come out unchanged from the server's
  // inbound session.
  const Bytes plain = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 1, 2, 3, 4};
  Bytes packet = plain;
  ASSERT_TRUE(client_out->ProtectRtp(&packet));
  ASSERT_TRUE(server_in->UnprotectRtp(&packet));
  EXPECT_EQ(packet, plain);
}

TEST_F(DtlsTransportTest, FingerprintsCompareWithoutRegardToCaseOrHash) {
  // The client checks the server with sha-512. The server is given the client's sha-1 fingerprint
  // in lower case and the algorithm name in upper case.
  Create(client_, DtlsRole::kClient, server_, "sha-512");
  std::string lower =
      CertificateFingerprint(client_.certificate->certificate(), "sha-1");
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Create(server_, DtlsRole::kServer, client_, "SHA-1", lower);
  Handshake();
  ExpectConnected();
}

TEST_F(DtlsTransportTest, FingerprintMismatchGivesNoKeysToEitherSide) {
  // A fingerprint of an unrelated certificate, which cannot match either side.
  const std::string wrong = CertificateFingerprint(
      DtlsCertificate::Generate()->certificate(), "sha-256");
  struct Case {
    const char* name;
    bool client_is_wrong;
  };
  for (const Case& c : {Case{"client checks the server", true},
                        Case{"server checks the client", false}}) {
    SCOPED_TRACE(c.name);
    Reset();
    // Only the named side gets the wrong fingerprint.
    if (c.client_is_wrong)
      CreatePair(wrong, std::nullopt);
    else
      CreatePair(std::nullopt, wrong);
    // A dozen resends from 1 ms take some 4 s.
    client_.transport->set_initial_retransmission_timeout_ms(1);
    // A 1 ms first timeout keeps the checked side's run to timeout short.
    server_.transport->set_initial_retransmission_timeout_ms(1);
    Handshake();
    EXPECT_FALSE(client_.keys);
    EXPECT_FALSE(server_.keys);
    EXPECT_FALSE(client_.transport->connected());
    EXPECT_FALSE(server_.transport->connected());
    // The checker is the side that was given the wrong fingerprint.
    const Endpoint& checker = c.client_is_wrong ? client_ : server_;
    const Endpoint& checked = c.client_is_wrong ? server_ : client_;
    EXPECT_EQ(checker.failures,
              std::vector<std::string>{"fingerprint mismatch"});
    // The checker clears its timer after failing.
    EXPECT_FALSE(checker.transport->NextTimeoutMs());
    // The checker's alert is plaintext, as anyone could send it: the other
    // side goes on waiting, and its own retransmissions end it.
    ASSERT_EQ(checked.failures.size(), 1u);
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(checked.failures[0].rfind("DTLS handshake timed out", 0), 0u)
        << checked.failures[0];
  }
}

TEST_F(DtlsTransportTest, HandshakeSurvivesTheLossOfAnyFlight) {
  struct Case {
    const char* name;
    bool from_client;
    int flight;
  };
  // Flight numbers count per side. The server's flight 0 is its first sending call, since its
  // Start sends nothing.
  const Case cases[] = {
      {"ClientHello", true, 0},
      {"server's hello flight", false, 0},
      {"client's key exchange and Finished", true, 1},
      {"server's Finished", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CreatePair();
    (c.from_client ? client_ : server_).lost_flights.insert(c.flight);
    Handshake();
    ExpectConnected();
    ASSERT_TRUE(client_.keys && server_.keys);
    EXPECT_EQ(client_.keys->local_key_and_salt,
              server_.keys->remote_key_and_salt);
  }
}

TEST_F(DtlsTransportTest, AClientNobodyAnswersGivesUpAfterItsRetransmissions) {
  CreatePair();
  // The timeout starts at 1 ms and doubles with each resend.
  client_.transport->set_initial_retransmission_timeout_ms(1);
  Run(client_, [&] { client_.transport->Start(now_ms_); });
  // The timer doubles from 1 ms: a dozen resends take some 4 s of real time.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (client_.failures.empty() &&
         std::chrono::steady_clock::now() < give_up) {
    // Until it fails, the client always has a timer.
    const auto at = client_.transport->NextTimeoutMs();
    ASSERT_TRUE(at);
    // Jumps the manual clock to the timer, then sleeps a real millisecond when OpenSSL's clock has
    // not yet caught up.
    now_ms_ = std::max(now_ms_, *at);
    const int sent = client_.datagrams_sent;
    client_.transport->OnTimeout(now_ms_);
    if (client_.datagrams_sent == sent && client_.failures.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(client_.failures.size(), 1u);
  EXPECT_EQ(client_.failures[0].rfind("DTLS handshake timed out", 0), 0u)
      << client_.failures[0];
  // The ClientHello plus its resends add up to at least ten datagrams.
  EXPECT_GE(client_.datagrams_sent, 10) << "the ClientHello, resent";
  EXPECT_FALSE(client_.transport->NextTimeoutMs());
  EXPECT_FALSE(client_.keys);
}

// Records anyone can send in a peer's name while the handshake runs
// (plaintext, epoch 0, or not even whole records) reach each side before
// its peer's first flight and again between flights: the handshake goes on.
TEST_F(DtlsTransportTest, RecordsThatProveNothingDoNotEndTheHandshake) {
  // Header: type, version 254.253, epoch 0, sequence number 9, length.
  struct Case {
    const char* name;
    Bytes datagram;
  };
  const Case cases[] = {
      {"fatal alert", {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 2, 40}},
      {"close_notify", {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 1, 0}},
      {"alert, then a header cut short",
       {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 2, 40, 22, 254, 253, 0}},
      {"header cut short", {22, 254, 253, 0, 0, 0}},
      {"record longer than the datagram",
       {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 200, 1, 0, 0, 40, 0, 0}},
      {"application data at epoch 0",
       {23, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 'h', 'i'}},
      {"unknown content type",
       {30, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 3, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CreatePair();
    // Forged input also goes through Run, so any reply counts as a flight of that side.
    const auto forge_to = [&](Endpoint& endpoint) {
      Run(endpoint,
          [&] { endpoint.transport->HandleDatagram(c.datagram, now_ms_); });
    };
    // Forgeries reach the server before the ClientHello, the client after its Start, the server
    // after the ClientHello, and the client after the server's first flight. Handshake then runs
    // the rest.
    forge_to(server_);
    Run(client_, [&] { client_.transport->Start(now_ms_); });
    forge_to(client_);
    EXPECT_TRUE(DeliverOne(client_, server_)) << "the ClientHello";
    forge_to(server_);
    EXPECT_TRUE(DeliverOne(server_, client_)) << "the server's first flight";
    forge_to(client_);
    Handshake();
    ExpectConnected();
  }
}

// What HandleDatagram says of a datagram: whether it proved its sender.
// Nothing of the handshake does but the datagram that carries the peer's
// Finished; once connected, a record that authenticates and is no replay.
TEST_F(DtlsTransportTest, OnlyAuthenticatedRecordsProveTheSender) {
  CreatePair();
  // No flight is resent (OpenSSL checks its timer on reads too).
  client_.transport->set_initial_retransmission_timeout_ms(60'000);
  server_.transport->set_initial_retransmission_timeout_ms(60'000);
  Run(client_, [&] { client_.transport->Start(now_ms_); });
  int finishes = 0;
  // Passes one datagram each way per round by hand, so each delivery's result can be checked.
  for (int round = 0; round < 100 && !(client_.keys && server_.keys); ++round) {
    for (const auto& hop : {std::pair{&client_, &server_},
                            std::pair{&server_, &client_}}) {
      Endpoint* const from = hop.first;
      Endpoint* const to = hop.second;
      if (from->outbox.empty())
        continue;
      const Bytes datagram = from->outbox.front().second;
      from->outbox.pop_front();
      // Tells which delivery first gave this side its keys.
      const bool had_keys = to->keys.has_value();
      bool proved = false;
      Run(*to,
          [&] { proved = to->transport->HandleDatagram(datagram, now_ms_); });
      if (!had_keys && to->keys) {
        EXPECT_TRUE(proved) << "the datagram with the peer's Finished";
        ++finishes;
      } else {
        EXPECT_FALSE(proved) << "a datagram of the handshake before its end";
      }
    }
  }
  ExpectConnected();
  // One datagram with the peer's Finished per side.
  EXPECT_EQ(finishes, 2);
  const Bytes data = SendRecord(client_, ToBytes("data"));
  EXPECT_TRUE(server_.transport->HandleDatagram(data, now_ms_));
  // The same record a second time is a replay.
  EXPECT_FALSE(server_.transport->HandleDatagram(data, now_ms_)) << "replayed";
  Bytes tampered = SendRecord(client_, ToBytes("more"));
  // Flipping the last bit breaks the record's authentication.
  tampered.back() ^= 1;
  EXPECT_FALSE(server_.transport->HandleDatagram(tampered, now_ms_));
}

TEST_F(DtlsTransportTest, ApplicationDataFlowsBothWaysRecordByRecord) {
  CreatePair();
  // Sending fails before the handshake completes.
  EXPECT_FALSE(client_.transport->SendApplicationData(ToBytes("early")));
  Handshake();
  ExpectConnected();
  Bytes large(1000);
  // A repeating pattern of i * 7 mod 256, so lost or reordered bytes show.
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(client_.transport->SendApplicationData(ToBytes("one")));
  ASSERT_TRUE(client_.transport->SendApplicationData(large));
  ASSERT_TRUE(server_.transport->SendApplicationData(ToBytes("back")));
  Deliver();
  EXPECT_EQ(server_.received, (std::vector<Bytes>{ToBytes("one"), large}));
  EXPECT_EQ(client_.received, std::vector<Bytes>{ToBytes("back")});
  // An empty payload is refused.
  EXPECT_FALSE(client_.transport->SendApplicationData({}));
}

TEST_F(DtlsTransportTest, TamperedAndReplayedRecordsAreDroppedQuietly) {
  CreatePair();
  Handshake();
  ExpectConnected();
  const Bytes datagram = SendRecord(client_, ToBytes("payload"));
  Bytes tampered = datagram;
  // Flips a byte near the end of the record.
  tampered[tampered.size() - 3] ^= 0x01;
  // The tampered copy is dropped and the original is accepted once. The replay is dropped without
  // failing or disconnecting.
  server_.transport->HandleDatagram(tampered, now_ms_);
  EXPECT_TRUE(server_.received.empty());
  server_.transport->HandleDatagram(datagram, now_ms_);
  server_.transport->HandleDatagram(datagram, now_ms_);
  EXPECT_EQ(server_.received, std::vector<Bytes>{ToBytes("payload")});
  EXPECT_TRUE(server_.failures.empty());
  EXPECT_TRUE(server_.transport->connected());
}

TEST_F(DtlsTransportTest, CloseSendsCloseNotifyOnce) {
  CreatePair();
  Handshake();
  ExpectConnected();
  // Close sends a single datagram; a second Close and a late send add nothing.
  Run(client_, [&] { client_.transport->Close(); });
  EXPECT_EQ(client_.outbox.size(), 1u);
  client_.transport->Close();
  EXPECT_FALSE(client_.transport->SendApplicationData(ToBytes("late")));
  EXPECT_EQ(client_.outbox.size(), 1u) << "nothing after close_notify";
  EXPECT_FALSE(client_.transport->connected());

  // What the server still sends is not delivered to the closed client.
  ASSERT_TRUE(server_.transport->SendApplicationData(ToBytes("late")));
  // Deliver carries the close_notify to the server first, since the client's outbox goes first,
  // and then the server's late record to the client. The client passes nothing on and is not told
  // of its own close.
  Deliver();
  EXPECT_EQ(server_.closed, 1);
  EXPECT_TRUE(server_.failures.empty());
  EXPECT_FALSE(server_.transport->connected());
  EXPECT_TRUE(client_.received.empty());
  EXPECT_EQ(client_.closed, 0);
}

TEST_F(DtlsTransportTest, ACallbackMayDestroyTheTransport) {
  CreatePair();
  Handshake();
  ExpectConnected();
  // Two records in one datagram: the transport must stop after the first.
  Bytes both = SendRecord(client_, ToBytes("first"));
  const Bytes second = SendRecord(client_, ToBytes("second"));
  both.insert(both.end(), second.begin(), second.end());
  // The hook resets the unique_ptr from inside on_application_data. The call therefore goes
  // through a raw pointer taken beforehand, and only the first record may arrive.
  server_.after_data = [this] { server_.transport.reset(); };
  DtlsTransport* server = server_.transport.get();
  server->HandleDatagram(both, now_ms_);
  EXPECT_FALSE(server_.transport);
  EXPECT_EQ(server_.received, std::vector<Bytes>{ToBytes("first")});
}

TEST_F(DtlsTransportTest, RejectsWhatCannotBeChecked) {
  std::string error;
  // md5 is refused by name. An empty fingerprint and a null certificate are refused as well, and
  // empty Callbacks suffice since nothing gets created.
  EXPECT_FALSE(DtlsTransport::Create(client_.certificate, DtlsRole::kClient,
                                     "md5", "AB:CD", {}, &error));
  EXPECT_EQ(error, "unsupported fingerprint algorithm \"md5\"");
  EXPECT_FALSE(DtlsTransport::Create(client_.certificate, DtlsRole::kClient,
                                     "sha-256", "", {}, &error));
  EXPECT_FALSE(DtlsTransport::Create(nullptr, DtlsRole::kClient, "sha-256",
                                     "AB:CD", {}, &error));
}

}  // namespace
}  // namespace webrtc::internal
