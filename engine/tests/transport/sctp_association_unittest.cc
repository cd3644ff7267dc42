/*
 * Tests SctpAssociation by joining a DTLS-client end and a DTLS-server end in one process. Each
 * end's send callback queues a copy of its packet on a shared deque, and RunUntil delivers that
 * queue one packet at a time, running the stack's timers by the real clock whenever the queue is
 * empty. Endpoint records what each callback reported, so tests assert on counts and contents
 * after a run. Tests must create both ends with Create or CreateBoth before starting either,
 * because each end's callbacks refer to the other Endpoint.
 */
#include "transport/sctp_association.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace webrtc::internal {
namespace {

// The default per-message limit given to both ends; LargeMessagesArriveWholeAndInOrder sends
// messages of exactly this size.
constexpr size_t kMaxMessageSize = 256 * 1024;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Whether an SCTP packet carries a DATA chunk.
bool CarriesData(const std::vector<uint8_t>& packet) {
  // DATA chunks start after the 12-byte SCTP common header.
  size_t offset = 12;
  while (offset + 4 <= packet.size()) {
    if (packet[offset] == 0)
      return true;
    // The chunk length is big-endian in bytes 2 and 3 of the chunk header and includes that 4-byte
    // header.
    const size_t length = (packet[offset + 2] << 8) | packet[offset + 3];
    // A length below the header size would never move the offset forward, so the scan stops and
    // treats the packet as carrying no DATA.
    if (length < 4)
      return false;
    // Chunks are padded to a multiple of four, so the length is rounded up; for example, a length
    // of 17 advances the offset by 20.
    offset += (length + 3) & ~size_t{3};
  }
  return false;
}

// One end, and what its callbacks saw.
struct Endpoint {
  struct RemoteChannel {
    uint16_t stream_id;
    std::string label;
    DataChannelParameters parameters;
  };
  struct Message {
    uint16_t stream_id;
    bool binary;
    std::vector<uint8_t> data;
  };
  std::unique_ptr<SctpAssociation> association;
  int ready = 0;
  std::vector<RemoteChannel> remote_channels;
  std::vector<uint16_t> opened;
  std::vector<uint16_t> closed;
  std::vector<Message> messages;
  std::vector<std::string> ended;
  // Runs after a message has been recorded and, unless held, consumed, so a handler may reset
  // `association`.
  std::function<void(const Message&)> on_message;
  // Messages stay unconsumed while `hold` is set (their sizes in `held`).
  bool hold = false;
  // Each entry is later passed to MessageConsumed by ConsumeHeld, in arrival order.
  std::vector<size_t> held;
  // The highest unconsumed_bytes value seen inside on_message, read before that message is
  // consumed.
  size_t max_unconsumed = 0;

  // Clears `hold` first, so messages that arrive from now on are consumed at once.
  void ConsumeHeld() {
    hold = false;
    for (const size_t size : std::exchange(held, {}))
      association->MessageConsumed(size);
  }

  std::string Texts() const {
    std::string all;
    for (const Message& message : messages)
      all += Text(message.data);
    return all;
  }
};

// Two associations back to back. Packets travel through a queue, so that no
// association is entered from inside the other one's output.
class SctpAssociationTest : public ::testing::Test {
 protected:
  // The callbacks capture `self` and `peer` by reference, so both Endpoints must outlive
  // `self.association`; a test that reassigns an Endpoint destroys its old association first.
  void Create(Endpoint& self, Endpoint& peer, bool dtls_client,
              size_t max_message_size = kMaxMessageSize) {
    SctpAssociation::Callbacks callbacks;
    // The packet is copied because the queue delivers it only after the call returns.
    callbacks.send = [this, &self, &peer](std::span<const uint8_t> packet) {
      std::vector<uint8_t> copy(packet.begin(), packet.end());
      // Arming the drop is one-shot: it discards the first DATA-carrying packet from `self`, and
      // control packets still pass.
      if (&self == drop_next_data_from_ && CarriesData(copy)) {
        drop_next_data_from_ = nullptr;
        return;
      }
      wire_.emplace_back(&peer, std::move(copy));
    };
    callbacks.on_ready = [&self] { ++self.ready; };
    callbacks.on_remote_channel = [&self](uint16_t id, const std::string& label,
                                          const DataChannelParameters& parameters) {
      self.remote_channels.push_back({id, label, parameters});
    };
    callbacks.on_channel_open = [&self](uint16_t id) { self.opened.push_back(id); };
    callbacks.on_message = [&self](uint16_t id, bool binary, std::span<const uint8_t> data) {
      self.messages.push_back({id, binary, {data.begin(), data.end()}});
      // Measured before this message is consumed, so it includes the message's own cost.
      self.max_unconsumed = std::max(self.max_unconsumed, self.association->unconsumed_bytes());
      if (self.hold)
        self.held.push_back(data.size());
      else
        self.association->MessageConsumed(data.size());
      if (self.on_message)
        self.on_message(self.messages.back());
    };
    callbacks.on_channel_closed = [&self](uint16_t id) { self.closed.push_back(id); };
    callbacks.on_closed = [&self](const std::string& reason) { self.ended.push_back(reason); };
    std::string error;
    self.association = SctpAssociation::Create(dtls_client, 5000, 5000, max_message_size,
                                               std::move(callbacks), &error);
    ASSERT_TRUE(self.association) << error;
  }

  // The argument is the client's max_message_size then the server's; each end's own Send checks
  // against the value it was created with.
  void CreateBoth(size_t client_max = kMaxMessageSize, size_t server_max = kMaxMessageSize) {
    Create(client_, server_, true, client_max);
    Create(server_, client_, false, server_max);
  }

  // Both ends are started here; ChannelOpenedBeforeTheAssociationWaitsForIt starts only the client
  // to show the server also comes up from received packets.
  void Connect() {
    client_.association->Start();
    server_.association->Start();
    ASSERT_TRUE(RunUntil([&] { return client_.ready && server_.ready; }));
  }

  // Delivers packets, and runs the timers by the clock while none travel,
  // until the condition holds. (The stack dates retransmissions by the clock
  // too, so the timers cannot run ahead of it.)
  bool RunUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (condition())
        return true;
      // Timers run only while nothing travels, so every queued packet is handled before any
      // retransmission can fire.
      if (wire_.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RunTimers();
        continue;
      }
      auto [to, packet] = std::move(wire_.front());
      wire_.pop_front();
      // A packet addressed to an end whose association was reset is dropped silently.
      if (to->association)
        to->association->HandlePacket(packet);
    }
    // The condition is checked once more at the deadline, so a condition met during the last
    // delivery still counts.
    return condition();
  }

  void RunTimers() {
    const auto now = Clock::now();
    // Elapsed time is truncated to whole milliseconds.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_timers_);
    if (elapsed.count() <= 0)
      return;
    SctpAssociation::HandleTimers(elapsed.count());
    // The mark advances by the elapsed whole milliseconds rather than jumping to `now`, so
    // remainders carry over: 3.7 ms passes 3 now and keeps 0.7 for the next call.
    last_timers_ += elapsed;
  }

  // Runs a while to show that nothing more arrives.
  void RunFor(std::chrono::milliseconds duration) {
    // The condition never holds, so this delivers packets and runs timers for the whole duration.
    RunUntil([] { return false; }, duration);
  }

  uint16_t OpenFrom(Endpoint& opener, Endpoint& peer, const std::string& label,
                    const DataChannelParameters& parameters = {}) {
    // The id is chosen by the association; the parity test shows which side picks even ids and
    // which picks odd ones.
    const std::optional<uint16_t> id = opener.association->OpenChannel(label, parameters);
    EXPECT_TRUE(id);
    const size_t remote_before = peer.remote_channels.size();
    EXPECT_TRUE(RunUntil([&] {
      return peer.remote_channels.size() > remote_before &&
             std::find(opener.opened.begin(), opener.opened.end(), *id) != opener.opened.end();
    }));
    // Returns 0 when opening failed; EXPECT_TRUE has already recorded that failure.
    return id.value_or(0);
  }

  Endpoint client_;
  Endpoint server_;
  // Each entry is a destination end and the bytes for it, delivered first in, first out.
  std::deque<std::pair<Endpoint*, std::vector<uint8_t>>> wire_;
  // Set by a test and cleared by the send callback after one drop.
  const Endpoint* drop_next_data_from_ = nullptr;
  // The point up to which HandleTimers has been given time.
  Clock::time_point last_timers_ = Clock::now();
};

TEST_F(SctpAssociationTest, ChannelsOpenFromEitherSideAndCarryEveryKindOfMessage) {
  CreateBoth();
  Connect();
  struct Case {
    Endpoint* opener;
    Endpoint* peer;
    uint16_t parity;  // the DTLS client opens even streams, the server odd ones
  };
  // The same connected pair serves both cases, so the second channel opens while the first stays
  // open.
  for (const Case& c : {Case{&client_, &server_, 0}, Case{&server_, &client_, 1}}) {
    DataChannelParameters parameters;
    parameters.protocol = "chat-v1";
    const uint16_t id = OpenFrom(*c.opener, *c.peer, "room", parameters);
    EXPECT_EQ(id % 2, c.parity);
    ASSERT_FALSE(c.peer->remote_channels.empty());
    EXPECT_EQ(c.peer->remote_channels.back().stream_id, id);
    EXPECT_EQ(c.peer->remote_channels.back().label, "room");
    EXPECT_EQ(c.peer->remote_channels.back().parameters.protocol, "chat-v1");

    // Both directions: text, binary, and both kinds of empty message.
    for (Endpoint* sender : {c.opener, c.peer}) {
      // Each pass clears only the receiver's list, so the four-message count starts from zero in
      // both directions.
      Endpoint* receiver = sender == c.opener ? c.peer : c.opener;
      receiver->messages.clear();
      ASSERT_TRUE(sender->association->Send(id, false, Bytes("hello")));
      ASSERT_TRUE(sender->association->Send(id, true, std::vector<uint8_t>{0, 1, 255}));
      // An empty body is still delivered as a message, and it keeps its text or binary flag.
      ASSERT_TRUE(sender->association->Send(id, false, {}));
      ASSERT_TRUE(sender->association->Send(id, true, {}));
      ASSERT_TRUE(RunUntil([&] { return receiver->messages.size() == 4; }));
      const auto& got = receiver->messages;
      EXPECT_EQ(got[0].stream_id, id);
      EXPECT_FALSE(got[0].binary);
      EXPECT_EQ(Text(got[0].data), "hello");
      EXPECT_TRUE(got[1].binary);
      EXPECT_EQ(got[1].data, (std::vector<uint8_t>{0, 1, 255}));
      EXPECT_FALSE(got[2].binary);
      EXPECT_TRUE(got[2].data.empty());
      EXPECT_TRUE(got[3].binary);
      EXPECT_TRUE(got[3].data.empty());
    }
  }
}

TEST_F(SctpAssociationTest, ChannelOpenedBeforeTheAssociationWaitsForIt) {
  CreateBoth();
  const std::optional<uint16_t> id = client_.association->OpenChannel("early", {});
  ASSERT_TRUE(id);
  ASSERT_TRUE(client_.association->Send(*id, false, Bytes("first")));
  // The bytes of "first" wait in the channel's buffer until the association is up.
  EXPECT_EQ(client_.association->buffered_amount(*id), 5u);
  // The server's association starts with the client's first packet.
  client_.association->Start();
  // The server end was never started; it comes up from the client's packets.
  ASSERT_TRUE(RunUntil([&] { return client_.ready && server_.ready; }));
  ASSERT_TRUE(RunUntil([&] { return server_.messages.size() == 1; }));
  ASSERT_EQ(server_.remote_channels.size(), 1u);
  EXPECT_EQ(server_.remote_channels[0].label, "early");
  EXPECT_EQ(Text(server_.messages[0].data), "first");
  EXPECT_EQ(client_.association->buffered_amount(*id), 0u);
}

TEST_F(SctpAssociationTest, MessageLimitsHoldPerDirection) {
  // The server takes 64 KiB (its a=max-message-size); the client 256 KiB.
  CreateBoth(64 * 1024, kMaxMessageSize);
  Connect();
  const uint16_t id = OpenFrom(client_, server_, "bulk");
  // One byte over the 64 KiB limit the client was created with is refused at once.
  EXPECT_FALSE(client_.association->Send(id, true, std::vector<uint8_t>(64 * 1024 + 1)));
  ASSERT_TRUE(client_.association->Send(id, true, std::vector<uint8_t>(64 * 1024, 9)));
  ASSERT_TRUE(RunUntil([&] { return server_.messages.size() == 1; }));
  EXPECT_EQ(server_.messages[0].data.size(), 64u * 1024);

  // What the client may send does not bound what it receives.
  ASSERT_TRUE(server_.association->Send(id, true, std::vector<uint8_t>(200 * 1024, 7)));
  ASSERT_TRUE(RunUntil([&] { return client_.messages.size() == 1; }));
  EXPECT_TRUE(client_.messages[0].data == std::vector<uint8_t>(200 * 1024, 7));

  // Beyond what the client accepts: dropped, and what follows still comes,
  // for messages read whole and read in parts alike.
  client_.association->set_max_received_message_size(1000);
  // Both messages are over the new 1000-byte limit, and "after" arrives as the client's second
  // message.
  ASSERT_TRUE(server_.association->Send(id, true, std::vector<uint8_t>(150 * 1024, 1)));
  ASSERT_TRUE(server_.association->Send(id, true, std::vector<uint8_t>(1001, 1)));
  ASSERT_TRUE(server_.association->Send(id, false, Bytes("after")));
  ASSERT_TRUE(RunUntil([&] { return client_.messages.size() == 2; }));
  EXPECT_EQ(Text(client_.messages[1].data), "after");
  RunFor(50ms);
  EXPECT_EQ(client_.messages.size(), 2u);
}

TEST_F(SctpAssociationTest, LargeMessagesArriveWholeAndInOrder) {
  CreateBoth();
  Connect();
  const uint16_t id = OpenFrom(client_, server_, "bulk");
  std::vector<uint8_t> big(kMaxMessageSize);
  // The pattern keeps bytes varying across the message, so misplaced or duplicated parts would
  // change the comparison.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // More than the stack takes at once: the rest waits in the association.
  constexpr int kCount = 6;
  for (int i = 0; i < kCount; ++i) {
    // The first byte tags each copy with its index, which lets the check below verify the order.
    big[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(client_.association->Send(id, true, big)) << i;
  }
  // Not everything has gone out yet when the sends return.
  EXPECT_GT(client_.association->buffered_amount(id), 0u);
  ASSERT_TRUE(RunUntil([&] { return server_.messages.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    big[0] = static_cast<uint8_t>(i);
    EXPECT_TRUE(server_.messages[i].binary);
    EXPECT_TRUE(server_.messages[i].data == big) << i;
  }
  EXPECT_EQ(client_.association->buffered_amount(id), 0u);
}

TEST_F(SctpAssociationTest, DeliveryFollowsTheChannelType) {
  struct Case {
    const char* name;
    bool ordered;
    std::optional<uint16_t> max_retransmits;
    std::string expected;  // when the packet of "1" is lost once
  };
  const std::vector<Case> cases = {
      {"reliable ordered", true, {}, "123"},
      {"reliable unordered", false, {}, "231"},
      {"no retransmission", true, 0, "23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning fresh Endpoints destroys the previous case's associations before new ones are
    // created.
    client_ = Endpoint{};
    server_ = Endpoint{};
    wire_.clear();
    CreateBoth();
    Connect();
    DataChannelParameters parameters;
    parameters.ordered = c.ordered;
    parameters.max_retransmits = c.max_retransmits;
    const uint16_t id = OpenFrom(client_, server_, c.name, parameters);
    EXPECT_EQ(server_.remote_channels.back().parameters.ordered, c.ordered);
    EXPECT_EQ(server_.remote_channels.back().parameters.max_retransmits, c.max_retransmits);
    // Lets the opening exchange settle before the drop is armed, so the dropped DATA belongs to
    // the first message.
    RunFor(50ms);

    drop_next_data_from_ = &client_;
    for (const char* text : {"1", "2", "3"})
      ASSERT_TRUE(client_.association->Send(id, false, Bytes(text)));
    ASSERT_TRUE(RunUntil([&] { return server_.messages.size() == c.expected.size(); }))
        << server_.Texts();
    // Waits past the count, so a late retransmission of "1" would show in the comparison.
    RunFor(300ms);
    EXPECT_EQ(server_.Texts(), c.expected);
  }
}

TEST_F(SctpAssociationTest, ClosingFromEitherSideClosesBothEnds) {
  CreateBoth();
  Connect();
  // Both directions reuse one association; each pass clears what the previous one recorded.
  for (const bool client_closes : {true, false}) {
    SCOPED_TRACE(client_closes ? "client closes" : "server closes");
    Endpoint& closer = client_closes ? client_ : server_;
    Endpoint& other = client_closes ? server_ : client_;
    client_.closed.clear();
    server_.closed.clear();
    client_.messages.clear();
    server_.messages.clear();
    const uint16_t id = OpenFrom(client_, server_, "short-lived");

    // What was sent before the close still arrives.
    ASSERT_TRUE(closer.association->Send(id, true, std::vector<uint8_t>(100 * 1024, 1)));
    closer.association->CloseChannel(id);
    // Once CloseChannel is called, Send on the stream fails, even while earlier data is still in
    // flight.
    EXPECT_FALSE(closer.association->Send(id, false, Bytes("too late")));
    ASSERT_TRUE(RunUntil([&] { return closer.closed.size() == 1 && other.closed.size() == 1; }));
    EXPECT_EQ(closer.closed[0], id);
    EXPECT_EQ(other.closed[0], id);
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(other.messages[0].data.size(), 100u * 1024);
    // The other end also refuses sends on the stream after the close reaches it.
    EXPECT_FALSE(other.association->Send(id, false, Bytes("closed")));
    RunFor(100ms);
    EXPECT_EQ(closer.closed.size(), 1u);
    EXPECT_EQ(other.closed.size(), 1u);

    // The stream can be used again.
    client_.messages.clear();
    const uint16_t again = OpenFrom(client_, server_, "next");
    // The closed stream id is handed out again for the next channel opened from the same side.
    EXPECT_EQ(again, id);
    ASSERT_TRUE(server_.association->Send(again, false, Bytes("ok")));
    ASSERT_TRUE(RunUntil([&] { return !client_.messages.empty(); }));
    EXPECT_EQ(Text(client_.messages.back().data), "ok");
    // Closing the reused stream frees it, so the next pass opens on the same id and the totals
    // become two closes per end.
    client_.association->CloseChannel(again);
    ASSERT_TRUE(RunUntil([&] { return client_.closed.size() == 2 && server_.closed.size() == 2; }));
    RunFor(100ms);
  }
}

// While received messages wait for their owner, the association stops
// reading: the stack's window closes and the sender keeps the rest. Once the
// owner caught up, everything arrives, in order.
TEST_F(SctpAssociationTest, ReceivingWaitsWhileTheOwnerHoldsTooMuch) {
  CreateBoth();
  Connect();
  const uint16_t id = OpenFrom(client_, server_, "flood");
  constexpr size_t kSize = 64 * 1024;
  constexpr size_t kCount = 160;  // 10 MiB, beyond what both ends buffer
  size_t sent = 0;
  // As an application does, by the buffered amount (the queue's own limit is
  // further).
  auto send_what_fits = [&] {
    // Stops at 2 MiB buffered, or as soon as Send refuses.
    while (sent < kCount && client_.association->buffered_amount(id) < 2 * 1024 * 1024 &&
           client_.association->Send(id, true, std::vector<uint8_t>(kSize, sent & 0xff))) {
      ++sent;
    }
  };
  server_.hold = true;
  // A held message counts its body plus a fixed per-message overhead against kMaxUnconsumedBytes.
  constexpr size_t kCost = kSize + SctpAssociation::kReceivedMessageCost;
  // Reading stops where the largest message might not fit.
  ASSERT_TRUE(RunUntil([&] {
    send_what_fits();
    // Reading has paused once the largest possible message could no longer fit within
    // kMaxUnconsumedBytes.
    return server_.association->unconsumed_bytes() + kMaxMessageSize +
               SctpAssociation::kReceivedMessageCost >
           SctpAssociation::kMaxUnconsumedBytes;
  })) << server_.messages.size();
  RunFor(300ms);
  send_what_fits();
  EXPECT_LE(server_.max_unconsumed, SctpAssociation::kMaxUnconsumedBytes);
  // At kCost per held message, no more than kMaxUnconsumedBytes / kCost messages can be waiting.
  EXPECT_LE(server_.messages.size(), SctpAssociation::kMaxUnconsumedBytes / kCost);
  EXPECT_LT(sent, kCount);  // the sender's queue is full

  // Reporting all held bytes as consumed lets the association read again.
  server_.ConsumeHeld();
  ASSERT_TRUE(RunUntil([&] {
    send_what_fits();
    return server_.messages.size() == kCount;
  })) << server_.messages.size() << " of " << kCount;
  // Message i was filled with i & 0xff; with 160 messages every tag is unique, so this checks
  // order.
  for (size_t i = 0; i < kCount; ++i)
    ASSERT_EQ(server_.messages[i].data.front(), i & 0xff) << i;
  EXPECT_EQ(server_.association->unconsumed_bytes(), 0u);
}

TEST_F(SctpAssociationTest, OpeningRefusesNamesAndChannelsBeyondTheBounds) {
  CreateBoth();
  Connect();
  // 1024 bytes is the longest label or protocol accepted; one more is refused.
  const std::string longest(1024, 'x');
  struct Case {
    const char* name;
    std::string label;
    std::string protocol;
    bool opens;
  } cases[] = {
      {"longest label and protocol", longest, longest, true},
      {"label too long", longest + "x", "", false},
      {"protocol too long", "chat", longest + "x", false},
  };
  for (const Case& c : cases) {
    DataChannelParameters parameters;
    parameters.protocol = c.protocol;
    EXPECT_EQ(client_.association->OpenChannel(c.label, parameters).has_value(), c.opens)
        << c.name;
  }
  // Refused opens do not count, so this fills the association up to exactly kMaxChannels.
  while (client_.association->channel_count() < SctpAssociation::kMaxChannels)
    ASSERT_TRUE(client_.association->OpenChannel("more", {}));
  EXPECT_FALSE(client_.association->OpenChannel("one too many", {}));
  // The peer learns of every accepted channel, including the one opened by the first case.
  ASSERT_TRUE(RunUntil([&] {
    return server_.remote_channels.size() == SctpAssociation::kMaxChannels;
  }));
}

TEST_F(SctpAssociationTest, ShutdownEndsThePeersAssociation) {
  CreateBoth();
  Connect();
  const uint16_t id = OpenFrom(server_, client_, "status");
  // The server's channel and association stop accepting sends right away.
  server_.association->Shutdown();
  EXPECT_FALSE(server_.association->Send(id, false, Bytes("gone")));
  ASSERT_TRUE(RunUntil([&] { return !client_.ended.empty(); }));
  EXPECT_TRUE(server_.ended.empty());  // the end we shut reports nothing
}

TEST_F(SctpAssociationTest, OwnerMayDestroyTheAssociationFromItsCallback) {
  CreateBoth();
  Connect();
  const uint16_t id = OpenFrom(client_, server_, "last words");
  // Resets the server's association from inside its own on_message callback, after that message
  // was consumed.
  server_.on_message = [&](const Endpoint::Message&) { server_.association.reset(); };
  // Several messages in one flight: the rest arrive at a destroyed end.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(client_.association->Send(id, false, Bytes("bye")));
  // The remaining messages are addressed to a null association and are dropped by RunUntil.
  ASSERT_TRUE(RunUntil([&] { return !server_.association; }));
  RunFor(300ms);
  // Only the first message reached the callback before the reset.
  EXPECT_EQ(server_.messages.size(), 1u);
}

}  // namespace
}  // namespace webrtc::internal
