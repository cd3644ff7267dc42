// The send stream's RTP headers, its NACK history and retransmissions, and
// its sender reports, with the clock passed in by the tests.
#include "rtp/rtp_send_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rtp/rtcp_packets.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

uint16_t SequenceNumber(const Bytes& packet) {
  return static_cast<uint16_t>(packet[2] << 8 | packet[3]);
}
uint32_t Word(const Bytes& packet, size_t offset) {
  return uint32_t{packet[offset]} << 24 | uint32_t{packet[offset + 1]} << 16 |
         uint32_t{packet[offset + 2]} << 8 | packet[offset + 3];
}

RtpSendStream::Config VideoConfig(bool nack, size_t history = 600) {
  RtpSendStream::Config config;
  config.ssrc = 0x11223344;
  config.payload_type = 96;
  config.cname = "viewer";
  config.nack = nack;
  config.history_packets = history;
  return config;
}

// The payloads of one frame: `count` packets of a few distinct bytes, the
// last one marked.
SharedRtpPayloads Frame(int count, uint8_t tag) {
  auto payloads = std::make_shared<std::vector<RtpPayload>>(count);
  for (int i = 0; i < count; ++i)
    (*payloads)[i].bytes = {tag, static_cast<uint8_t>(i), 0xEE};
  payloads->back().marker = true;
  return payloads;
}

void Ignore(const RtpSendStream::PacketView&) {}

// The packets as they would go out: header and payload joined.
struct Sink {
  std::vector<Bytes> packets;
  std::vector<const uint8_t*> payload_addresses;
  RtpSendStream::Emit emit() {
    return [this](const RtpSendStream::PacketView& packet) {
      Bytes joined(packet.header.begin(), packet.header.end());
      joined.insert(joined.end(), packet.payload.begin(), packet.payload.end());
      packets.push_back(std::move(joined));
      payload_addresses.push_back(packet.payload.data());
    };
  }
};

TEST(RtpSendStreamTest, HeadersNumberPacketsOnAcrossTheWrap) {
  RtpSendStream stream(VideoConfig(false));
  Sink sink;
  uint32_t timestamp = 1000;
  // 22000 frames of 3 packets: more than the 16-bit sequence space.
  for (int frame = 0; frame < 22000; ++frame, timestamp += 3000)
    stream.SendFrame(Frame(3, static_cast<uint8_t>(frame)), timestamp, 0, sink.emit());
  ASSERT_EQ(sink.packets.size(), 66000u);
  bool wrapped = false;
  for (size_t i = 0; i < sink.packets.size(); ++i) {
    const Bytes& packet = sink.packets[i];
    ASSERT_EQ(packet.size(), 15u);
    EXPECT_EQ(packet[0], 0x80);  // V=2, no padding, extension or CSRC
    EXPECT_EQ(packet[1], (i % 3 == 2 ? 0x80 : 0) | 96);
    EXPECT_EQ(Word(packet, 4), 1000 + (i / 3) * 3000);
    EXPECT_EQ(Word(packet, 8), 0x11223344u);
    EXPECT_EQ(packet[12], static_cast<uint8_t>(i / 3));
    if (i > 0) {
      const uint16_t previous = SequenceNumber(sink.packets[i - 1]);
      ASSERT_EQ(SequenceNumber(packet), static_cast<uint16_t>(previous + 1));
      wrapped |= SequenceNumber(packet) == 0;
    }
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(stream.packets_sent(), 66000u);
  EXPECT_EQ(stream.bytes_sent(), 66000u * 3);
}

TEST(RtpSendStreamTest, FirstSequenceNumbersDiffer) {
  // Random starts: eight streams in a row do not all start alike.
  Sink sink;
  for (int i = 0; i < 8; ++i) {
    RtpSendStream stream(VideoConfig(false));
    stream.SendFrame(Frame(1, 0), 0, 0, sink.emit());
  }
  bool differ = false;
  for (const Bytes& packet : sink.packets)
    differ |= SequenceNumber(packet) != SequenceNumber(sink.packets[0]);
  EXPECT_TRUE(differ);
}

TEST(RtpSendStreamTest, ResendsWhatTheHistoryStillHolds) {
  // History of 8, 20 packets sent, across the sequence wrap on some runs.
  for (const int frames_before : {0, 21845 /* 65535 packets */}) {
    SCOPED_TRACE(frames_before);
    RtpSendStream stream(VideoConfig(true, 8));
    Sink sink;
    for (int frame = 0; frame < frames_before; ++frame)
      stream.SendFrame(Frame(3, 1), 0, 0, Ignore);
    for (int frame = 0; frame < 10; ++frame)
      stream.SendFrame(Frame(2, static_cast<uint8_t>(frame)), frame * 3000, 0, sink.emit());
    const uint16_t newest = SequenceNumber(sink.packets.back());

    std::vector<uint16_t> wanted;
    for (int age = 0; age < 10; ++age)
      wanted.push_back(static_cast<uint16_t>(newest - age));
    wanted.push_back(static_cast<uint16_t>(newest + 1));  // not sent yet
    Sink resent;
    EXPECT_EQ(stream.Resend(wanted, 1'000'000, resent.emit()), 8);
    ASSERT_EQ(resent.packets.size(), 8u);
    for (int age = 0; age < 8; ++age)  // the same packets, byte for byte
      EXPECT_EQ(resent.packets[age], sink.packets[sink.packets.size() - 1 - age]);
    EXPECT_EQ(stream.retransmitted_packets(), 8u);
  }
}

TEST(RtpSendStreamTest, RepeatedNacksResendOncePerInterval) {
  RtpSendStream stream(VideoConfig(true));
  Sink sink;
  stream.SendFrame(Frame(1, 0), 0, 0, sink.emit());
  const uint16_t sequence_numbers[] = {SequenceNumber(sink.packets[0])};
  const int64_t t0 = 5'000'000;
  const int64_t interval = RtpSendStream::kMinResendIntervalMicros;
  EXPECT_EQ(stream.Resend(sequence_numbers, t0, sink.emit()), 1);
  EXPECT_EQ(stream.Resend(sequence_numbers, t0 + interval - 1, sink.emit()), 0);
  EXPECT_EQ(stream.Resend(sequence_numbers, t0 + interval, sink.emit()), 1);
  // The same number twice in one NACK goes once.
  const uint16_t twice[] = {sequence_numbers[0], sequence_numbers[0]};
  EXPECT_EQ(stream.Resend(twice, t0 + 3 * interval, sink.emit()), 1);
  // A clock that went back does not hold the packet back for good.
  EXPECT_EQ(stream.Resend(sequence_numbers, t0, sink.emit()), 1);
  EXPECT_EQ(stream.retransmitted_packets(), 4u);
}

// A peer that asks for every sequence number, again and again, gets a
// history's worth at once and then as much per second, whatever the stream
// holds and however often it asks.
TEST(RtpSendStreamTest, NackStormsResendAtMostAHistoryPerSecond) {
  constexpr size_t kHistory = 50;
  RtpSendStream stream(VideoConfig(true, kHistory));
  Sink sink;
  for (int frame = 0; frame < 10; ++frame)
    stream.SendFrame(Frame(10, static_cast<uint8_t>(frame)), frame * 3000, 0,
                     sink.emit());
  std::vector<uint16_t> everything(65536);
  for (size_t i = 0; i < everything.size(); ++i)
    everything[i] = static_cast<uint16_t>(i);

  const int64_t t0 = 1'000'000;
  Sink resent;
  EXPECT_EQ(stream.Resend(everything, t0, resent.emit()),
            static_cast<int>(kHistory));
  // One NACK of everything every 10 ms for a second.
  int storm = 0;
  for (int64_t t = t0 + RtpSendStream::kMinResendIntervalMicros;
       t <= t0 + 1'000'000; t += RtpSendStream::kMinResendIntervalMicros) {
    storm += stream.Resend(everything, t, resent.emit());
  }
  EXPECT_GE(storm, static_cast<int>(kHistory) - 1);
  EXPECT_LE(storm, static_cast<int>(kHistory));
  EXPECT_EQ(resent.packets.size(), static_cast<size_t>(kHistory + storm));

  // A quiet second fills the budget again: a whole loss burst is answered.
  Sink later;
  EXPECT_EQ(stream.Resend(everything, t0 + 3'000'000, later.emit()),
            static_cast<int>(kHistory));
}

// Every viewer of a frame sends the same payloads: neither sending nor the
// history copies them, and the history lets a frame go once it turned over.
TEST(RtpSendStreamTest, PacketsPointIntoTheSharedFrame) {
  RtpSendStream stream(VideoConfig(true, 4));
  const SharedRtpPayloads frame = Frame(2, 7);
  Sink sink;
  stream.SendFrame(frame, 0, 0, sink.emit());
  const uint16_t sequence_numbers[] = {SequenceNumber(sink.packets[0]),
                                       SequenceNumber(sink.packets[1])};
  ASSERT_EQ(stream.Resend(sequence_numbers, 0, sink.emit()), 2);
  ASSERT_EQ(sink.payload_addresses.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(sink.payload_addresses[i], (*frame)[i % 2].bytes.data());
  EXPECT_GT(frame.use_count(), 1);
  for (int i = 0; i < 2; ++i)
    stream.SendFrame(Frame(2, 8), 0, 0, Ignore);
  EXPECT_EQ(frame.use_count(), 1);
}

// Audio packets are shared by every viewer, unmarked; each viewer's stream
// marks its own first packet.
TEST(RtpSendStreamTest, AudioMarksItsFirstPacketOnly) {
  RtpSendStream::Config config = VideoConfig(false);
  config.mark_first_packet = true;
  RtpSendStream stream(config);
  auto packet = std::make_shared<std::vector<RtpPayload>>(1);
  packet->front().bytes = {1, 2, 3};
  Sink sink;
  for (int i = 0; i < 3; ++i)
    stream.SendFrame(packet, i * 960, 0, sink.emit());
  ASSERT_EQ(sink.packets.size(), 3u);
  EXPECT_EQ(sink.packets[0][1] & 0x80, 0x80);
  EXPECT_EQ(sink.packets[1][1] & 0x80, 0);
  EXPECT_EQ(sink.packets[2][1] & 0x80, 0);
}

TEST(RtpSendStreamTest, WithoutNackNothingIsKept) {
  RtpSendStream stream(VideoConfig(false));
  Sink sink;
  stream.SendFrame(Frame(2, 0), 0, 0, sink.emit());
  const uint16_t sequence_numbers[] = {SequenceNumber(sink.packets[0]),
                                       SequenceNumber(sink.packets[1])};
  EXPECT_EQ(stream.Resend(sequence_numbers, sink.emit()), 0);
  EXPECT_EQ(sink.packets.size(), 2u);
}

TEST(RtpSendStreamTest, RtxCarriesTheOriginalSequenceNumber) {
  RtpSendStream::Config config = VideoConfig(true);
  config.rtx_ssrc = 0x55667788;
  config.rtx_payload_type = 97;
  RtpSendStream stream(config);
  Sink sink;
  stream.SendFrame(Frame(2, 9), 123456, 0, sink.emit());
  const uint16_t sequence_numbers[] = {SequenceNumber(sink.packets[1]),
                                       SequenceNumber(sink.packets[0])};
  Sink rtx;
  ASSERT_EQ(stream.Resend(sequence_numbers, 0, rtx.emit()), 2);
  for (size_t i = 0; i < 2; ++i) {
    const Bytes& original = sink.packets[1 - i];
    const Bytes& packet = rtx.packets[i];
    ASSERT_EQ(packet.size(), original.size() + 2);
    EXPECT_EQ(packet[0], 0x80);
    EXPECT_EQ(packet[1], (original[1] & 0x80) | 97);  // the marker stays
    EXPECT_EQ(Word(packet, 4), 123456u);
    EXPECT_EQ(Word(packet, 8), 0x55667788u);
    EXPECT_EQ(SequenceNumber(Bytes(packet.begin() + 10, packet.end())),
              SequenceNumber(original));
    EXPECT_EQ(Bytes(packet.begin() + 14, packet.end()),
              Bytes(original.begin() + 12, original.end()));
  }
  // The RTX stream numbers its own packets.
  EXPECT_EQ(SequenceNumber(rtx.packets[1]),
            static_cast<uint16_t>(SequenceNumber(rtx.packets[0]) + 1));
}

TEST(RtpSendStreamTest, SenderReportExtrapolatesTheLastFrameTime) {
  struct Case {
    int clock_rate;
    int64_t elapsed_micros;
    uint32_t last_timestamp;
    uint32_t expected_timestamp;
  } cases[] = {
      {90000, 0, 1000, 1000},
      {90000, 500'000, 1000, 46000},
      {48000, 20'000, 0xFFFFFF00, 0xFFFFFF00 + 960 - 0},  // wraps past 2^32
      {90000, 3'000'000'000, 7, 7 + 270'000'000},
  };
  for (const Case& c : cases) {
    RtpSendStream::Config config = VideoConfig(false);
    config.clock_rate = c.clock_rate;
    RtpSendStream stream(config);
    const int64_t sent_at = 1'700'000'000'000'000;
    stream.SendFrame(Frame(2, 0), c.last_timestamp, sent_at, Ignore);
    const int64_t now = sent_at + c.elapsed_micros;
    const Bytes sr = stream.BuildSenderReport(now);
    const uint64_t ntp = NtpTimeFromUnixMicros(now);
    EXPECT_EQ(Word(sr, 4), 0x11223344u);
    EXPECT_EQ(Word(sr, 8), static_cast<uint32_t>(ntp >> 32));
    EXPECT_EQ(Word(sr, 12), static_cast<uint32_t>(ntp));
    EXPECT_EQ(Word(sr, 16), c.expected_timestamp) << c.elapsed_micros;
    EXPECT_EQ(Word(sr, 20), 2u);  // packets
    EXPECT_EQ(Word(sr, 24), 6u);  // payload octets
    const Bytes bye = stream.BuildBye(now);
    EXPECT_EQ(Word(bye, 16), c.expected_timestamp);
    const auto parsed = ParseRtcpCompound(bye);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->bye_ssrcs, (std::vector<uint32_t>{0x11223344}));
  }
}

}  // namespace
}  // namespace webrtc::internal
