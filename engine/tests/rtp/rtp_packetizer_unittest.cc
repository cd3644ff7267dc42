// The packetizers, checked by taking their output apart again the way a
// receiver does: the frame must come back whole, every payload must fit, and
// the descriptor bits must say where a frame starts and ends.
#include "rtp/rtp_packetizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit with the given header bytes and a body of `body_size` bytes
// that holds no start code and does not end in a zero byte.
Bytes NalUnit(Bytes header, size_t body_size) {
  Bytes unit = std::move(header);
  for (size_t i = 0; i < body_size; ++i)
    unit.push_back(static_cast<uint8_t>(0x10 + (i * 7) % 0xE0));
  return unit;
}

// Joins the units into one byte stream, each behind a start code whose size is taken from
// code_sizes in turn; {4, 3} over three units gives 4, 3, 4.
Bytes AnnexB(const std::vector<Bytes>& units, const std::vector<int>& code_sizes) {
  Bytes stream;
  for (size_t i = 0; i < units.size(); ++i) {
    // Any size other than 4 gives the 3-byte code 00 00 01.
    if (code_sizes[i % code_sizes.size()] == 4)
      stream.push_back(0);
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), units[i].begin(), units[i].end());
  }
  return stream;
}

// The header layout of one codec, so that Depacketize serves both: the payload header size and the
// NAL types that mark an aggregate (STAP-A 24, AP 48) and a fragment (FU-A 28, FU 49).
struct NalFormat {
  std::string codec;
  size_t header_size;
  uint8_t aggregate_type;
  uint8_t fragment_type;
  uint8_t (*type_of)(const uint8_t* header);
  void (*set_type)(uint8_t* header, uint8_t type);
};

// In H.264 the type is the low 5 bits of the single header byte (0x65 gives 5); set_type keeps the
// F and NRI bits under 0xE0.
const NalFormat kH264{
    "H264", 1, 24, 28, [](const uint8_t* h) -> uint8_t { return h[0] & 0x1F; },
    [](uint8_t* h, uint8_t type) { h[0] = (h[0] & 0xE0) | type; }};
const NalFormat kH265{
    "H265", 2, 48, 49,
    [](const uint8_t* h) -> uint8_t { return (h[0] >> 1) & 0x3F; },
    [](uint8_t* h, uint8_t type) {
      // In H.265 the type is bits 1-6 of the first byte (19 << 1 | 1 reads back as 19); the mask
      // 0x81 keeps the F bit and the layer id's top bit.
      h[0] = static_cast<uint8_t>((h[0] & 0x81) | (type << 1));
    }};

// Reassembles the NAL units from the payloads of one access unit, checking
// the structure on the way (sizes, fragment start/end bits, marker).
std::vector<Bytes> Depacketize(const NalFormat& format,
                               const std::vector<RtpPayload>& payloads,
                               size_t max_payload_size) {
  std::vector<Bytes> units;
  // The fragmented unit being rebuilt; empty means no fragment is open.
  Bytes fragmented;
  for (size_t p = 0; p < payloads.size(); ++p) {
    const Bytes& bytes = payloads[p].bytes;
    EXPECT_LE(bytes.size(), max_payload_size);
    // Only the last payload of the access unit may carry the marker.
    EXPECT_EQ(payloads[p].marker, p + 1 == payloads.size());
    EXPECT_GE(bytes.size(), format.header_size);
    const uint8_t type = format.type_of(bytes.data());
    if (type == format.aggregate_type) {
      size_t offset = format.header_size;
      int count = 0;
      // Each aggregated unit sits behind a 16-bit big-endian size: 00 0A then ten bytes. The loop
      // stops when fewer than two bytes remain, and the check after it demands that nothing is
      // left over.
      while (offset + 2 <= bytes.size()) {
        const size_t size = (bytes[offset] << 8) | bytes[offset + 1];
        EXPECT_LE(offset + 2 + size, bytes.size());
        units.emplace_back(bytes.begin() + offset + 2,
                           bytes.begin() + offset + 2 + size);
        offset += 2 + size;
        ++count;
      }
      EXPECT_EQ(offset, bytes.size());
      EXPECT_GE(count, 2) << "an aggregate of one unit";
    } else if (type == format.fragment_type) {
      // The FU header follows the payload header: 0x80 is the start bit, 0x40 the end bit, and the
      // low bits the original type.
      const uint8_t fu_header = bytes[format.header_size];
      const bool start = fu_header & 0x80;
      const bool end = fu_header & 0x40;
      // A start must come exactly when no fragment is open, so a second start before an end, or a
      // middle part without a start, fails here.
      EXPECT_EQ(start, fragmented.empty());
      if (start) {
        // The unit header is rebuilt from the payload header with the type put back. In H.264 the
        // FU indicator already holds F and NRI; in H.265 it holds the layer and temporal id.
        fragmented.assign(bytes.begin(), bytes.begin() + format.header_size);
        format.set_type(fragmented.data(), fu_header & 0x3F);
      }
      fragmented.insert(fragmented.end(),
                        bytes.begin() + format.header_size + 1, bytes.end());
      if (end) {
        units.push_back(std::move(fragmented));
        fragmented.clear();
      }
    } else {
      // A single-unit payload is the NAL unit itself.
      units.push_back(bytes);
    }
  }
  EXPECT_TRUE(fragmented.empty()) << "a fragmented unit without its end";
  return units;
}

TEST(RtpPacketizerTest, NalUnitAccessUnitsComeBackWhole) {
  constexpr size_t kMax = 100;
  struct Case {
    const char* name;
    std::vector<size_t> unit_sizes;  // headers included; 0: the header alone
    std::vector<int> start_codes;  // repeated over the units
    size_t expected_payloads;
  } cases[] = {
      {"tiny", {2}, {4}, 1},
      {"header-only units (end of sequence)", {0, 0}, {4}, 1},
      {"parameter sets and a slice aggregate", {10, 4, 20}, {4}, 1},
      {"a unit exactly at the limit goes alone", {kMax}, {3}, 1},
      {"one byte over the limit is fragmented", {kMax + 1}, {3}, 2},
      {"several large units", {20, 4, 350, 250, 900}, {4, 3}, 18},
      {"aggregation stops where the packet is full", {40, 40, 40, 40}, {3}, 2},
      {"the size fields count toward the limit", {32, 32, 32}, {4}, 2},
      {"3-byte start codes throughout", {5, 5, 500, 5, 5}, {3}, 8},
  };
  // Every case runs under both codecs; the 2-byte H.265 header gives each unit a body one byte
  // shorter for the same total size.
  for (const NalFormat* format : {&kH264, &kH265}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format->codec + ": " + c.name);
      std::vector<Bytes> units;
      for (size_t i = 0; i < c.unit_sizes.size(); ++i) {
        // H.264: NRI 3; H.265: layer 0, temporal id 0.
        Bytes header = format->header_size == 1 ? Bytes{0x60} : Bytes{0, 0x01};
        // Types 1 to 20 in turn, never an aggregate or fragment type, so Depacketize reads each
        // single-unit payload as a unit.
        format->set_type(header.data(), static_cast<uint8_t>(1 + i % 20));
        const size_t size = c.unit_sizes[i];
        // Size 0 is the header alone; otherwise the body makes the whole unit unit_sizes[i] bytes,
        // so 101 in H.265 gives a 99-byte body.
        units.push_back(NalUnit(header, size == 0 ? 0 : size - format->header_size));
      }
      const auto packetizer = RtpPacketizer::Create(format->codec, kMax);
      ASSERT_NE(packetizer, nullptr);
      const Bytes frame = AnnexB(units, c.start_codes);
      const auto payloads = packetizer->Packetize(frame, true);
      // The frame must come back as the same units in the same order, with all the structural
      // checks above passing.
      EXPECT_EQ(Depacketize(*format, payloads, kMax), units);
      EXPECT_EQ(payloads.size(), c.expected_payloads);
    }
  }
}

TEST(RtpPacketizerTest, NalUnitFragmentsKeepTheHeaderBits) {
  // H.264: F and NRI go into the FU indicator, the type into the FU header.
  const Bytes unit = NalUnit({0x65}, 300);  // NRI 3, IDR
  const auto h264 = RtpPacketizer::Create("h264", 120);
  const auto payloads = h264->Packetize(AnnexB({unit}, {4}), true);
  // The 300 bytes after the NAL header, at 118 per FU-A payload (120 minus indicator and FU
  // header), need three fragments.
  ASSERT_EQ(payloads.size(), 3u);
  for (const RtpPayload& payload : payloads)
    EXPECT_EQ(payload.bytes[0], 0x60 | 28);
  // The FU header has the start bit on the first fragment, no flag on the middle one and the end
  // bit on the last, each with type 5.
  EXPECT_EQ(payloads[0].bytes[1], 0x80 | 5);
  EXPECT_EQ(payloads[1].bytes[1], 5);
  EXPECT_EQ(payloads[2].bytes[1], 0x40 | 5);
  // Fragments are balanced: no tiny last packet.
  EXPECT_LE(payloads[0].bytes.size() - payloads[2].bytes.size(), 1u);

  // H.265: the layer and temporal id stay in the payload header of an FU.
  const Bytes h265_unit = NalUnit({19 << 1 | 1, 0x0A}, 300);  // IDR, layer 33
  const auto h265 = RtpPacketizer::Create("H265", 120);
  const auto h265_payloads = h265->Packetize(AnnexB({h265_unit}, {3}), true);
  // H.265 fragments lose three bytes to the payload and FU headers, so 117 per payload also gives
  // three.
  ASSERT_EQ(h265_payloads.size(), 3u);
  // Type 49 in the payload header, with the unit's low bit, the top bit of layer 33, kept.
  EXPECT_EQ(h265_payloads[0].bytes[0], 49 << 1 | 1);
  EXPECT_EQ(h265_payloads[0].bytes[1], 0x0A);
  EXPECT_EQ(h265_payloads[0].bytes[2], 0x80 | 19);
  EXPECT_EQ(h265_payloads[2].bytes[2], 0x40 | 19);
}

TEST(RtpPacketizerTest, AggregateHeaders) {
  // H.264: the highest NRI of the units.
  const auto h264 = RtpPacketizer::Create("H264", 1200);
  const auto payloads = h264->Packetize(
      AnnexB({NalUnit({0x67}, 10), NalUnit({0x28}, 4), NalUnit({0x06}, 5)},
             {4}),
      true);
  ASSERT_EQ(payloads.size(), 1u);
  // NRI values 3, 1 and 0 give 3, so the STAP-A header is 0x60 | 24.
  EXPECT_EQ(payloads[0].bytes[0], 0x60 | 24);

  // H.265: the lowest layer and temporal id of the units.
  const auto h265 = RtpPacketizer::Create("H265", 1200);
  const auto h265_payloads = h265->Packetize(
      AnnexB({NalUnit({32 << 1 | 1, 0x09}, 10),  // VPS, layer 33, TID+1 1
              NalUnit({33 << 1, 0x12}, 10),      // SPS, layer 2, TID+1 2
              NalUnit({34 << 1, 0x2B}, 10)},     // PPS, layer 5, TID+1 3
             {4}),
      true);
  ASSERT_EQ(h265_payloads.size(), 1u);
  // The lowest layer, 2, has a zero top bit, so byte 0 is type 48 alone.
  EXPECT_EQ(h265_payloads[0].bytes[0], 48 << 1);
  // Byte 1 holds the low 5 bits of layer 2 and the lowest TID+1, which is 1.
  EXPECT_EQ(h265_payloads[0].bytes[1], 2 << 3 | 1);
}

TEST(RtpPacketizerTest, H264AggregateMayFillThePacketExactly) {
  // STAP-A header + two (size field + unit): 1 + 49 + 50 = 100 bytes.
  const auto packetizer = RtpPacketizer::Create("H264", 100);
  const auto exact = packetizer->Packetize(
      AnnexB({NalUnit({0x67}, 46), NalUnit({0x68}, 47)}, {4}), true);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].bytes.size(), 100u);
  // One more body byte makes 101, too much for one aggregate; the two units then go in two
  // single-unit payloads.
  EXPECT_EQ(packetizer->Packetize(
                AnnexB({NalUnit({0x67}, 46), NalUnit({0x68}, 48)}, {4}), true)
                .size(),
            2u);
}

TEST(RtpPacketizerTest, FramesWithoutNalUnitsGiveNoPayloads) {
  const auto packetizer = RtpPacketizer::Create("H264", 1200);
  for (const Bytes& frame : {Bytes{}, Bytes{1, 2, 3}, Bytes{0, 0, 1},
                             Bytes{0, 0, 0, 1, 0, 0}}) {
    // Neither an empty frame, nor bytes without a start code, nor start codes followed by nothing
    // or by zeros yield a unit.
    EXPECT_TRUE(packetizer->Packetize(frame, false).empty());
  }
}

// VP8 keeps its picture id in bytes 2-3 of the descriptor, VP9 in 1-2.
uint16_t PictureId(const std::string& codec, const Bytes& payload) {
  const size_t at = codec == "VP8" ? 2 : 1;
  EXPECT_TRUE(payload[at] & 0x80) << "a 7-bit picture id";
  // The M bit (0x80) asks for 15 bits: the low 7 bits of the first byte and all of the second.
  return static_cast<uint16_t>(((payload[at] & 0x7F) << 8) | payload[at + 1]);
}

TEST(RtpPacketizerTest, VpxPayloadsFitAndRebuildTheFrame) {
  for (const std::string codec : {"VP8", "VP9"}) {
    const size_t descriptor = codec == "VP8" ? 4 : 3;
    // A limit of 5 leaves one frame byte per VP8 payload and two per VP9 payload.
    for (const size_t max : {size_t{5}, size_t{64}, size_t{1200}}) {
      const auto packetizer = RtpPacketizer::Create(codec, max);
      ASSERT_NE(packetizer, nullptr);
      for (size_t size = 1; size < 3 * max + 10; size += 13) {
        SCOPED_TRACE(codec + " max " + std::to_string(max) + " frame " +
                     std::to_string(size));
        const Bytes frame = NalUnit({}, size);
        const auto payloads = packetizer->Packetize(frame, false);
        ASSERT_FALSE(payloads.empty());
        Bytes rebuilt;
        size_t smallest = max, largest = 0;
        for (const RtpPayload& payload : payloads) {
          EXPECT_LE(payload.bytes.size(), max);
          smallest = std::min(smallest, payload.bytes.size());
          largest = std::max(largest, payload.bytes.size());
          rebuilt.insert(rebuilt.end(), payload.bytes.begin() + descriptor,
                         payload.bytes.end());
        }
        EXPECT_EQ(rebuilt, frame);
        EXPECT_LE(largest - smallest, 1u);
        // The number of payloads is the frame size divided by the room after the descriptor,
        // rounded up: VP8 at max 64 with 131 bytes gives (131 + 59) / 60 = 3.
        EXPECT_EQ(payloads.size(),
                  (size + max - descriptor - 1) / (max - descriptor));
      }
    }
  }
}

TEST(RtpPacketizerTest, Vp8DescriptorBits) {
  const auto packetizer = RtpPacketizer::Create("vp8", 50);
  const auto payloads = packetizer->Packetize(NalUnit({}, 120), true);
  // 120 bytes at 46 per payload (50 minus the 4-byte descriptor) take three payloads.
  ASSERT_EQ(payloads.size(), 3u);
  const uint16_t picture_id = PictureId("VP8", payloads[0].bytes);
  for (size_t i = 0; i < payloads.size(); ++i) {
    // X=1, N=0, S on the first only, PID 0; I=1, L=T=K=0.
    EXPECT_EQ(payloads[i].bytes[0], i == 0 ? 0x90 : 0x80);
    EXPECT_EQ(payloads[i].bytes[1], 0x80);
    EXPECT_EQ(PictureId("VP8", payloads[i].bytes), picture_id);
    EXPECT_EQ(payloads[i].marker, i == 2);
  }
}

TEST(RtpPacketizerTest, Vp9DescriptorBits) {
  const auto packetizer = RtpPacketizer::Create("VP9", 50);
  struct Case {
    bool key_frame;
    size_t size;
    std::vector<uint8_t> first_bytes;
  } cases[] = {
      // I=1 P L=0 F=0 B E V=0 Z=0
      {true, 120, {0x88, 0x80, 0x84}},
      {false, 120, {0xC8, 0xC0, 0xC4}},
      {false, 10, {0xCC}},
      {true, 47, {0x8C}},
      {true, 48, {0x88, 0x84}},
  };
  // With 47 frame bytes per payload, 120 bytes take three payloads, 10 and 47 fit in one, and 48
  // spills one byte into a second. B (0x08) marks the first payload, E (0x04) the last, and P
  // (0x40) is set only when key_frame is false.
  for (const Case& c : cases) {
    const auto payloads = packetizer->Packetize(NalUnit({}, c.size), c.key_frame);
    ASSERT_EQ(payloads.size(), c.first_bytes.size()) << c.size;
    for (size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(payloads[i].bytes[0], c.first_bytes[i]) << c.size << " " << i;
      EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
    }
  }
}

TEST(RtpPacketizerTest, PictureIdCountsFramesAndWrapsAt15Bits) {
  for (const std::string codec : {"VP8", "VP9"}) {
    SCOPED_TRACE(codec);
    const auto packetizer = RtpPacketizer::Create(codec, 1200);
    uint16_t previous = PictureId(codec, packetizer->Packetize({{7}}, true)[0].bytes);
    bool wrapped = false;
    // 0x8001 frames pass every 15-bit id once more, so the count must run from 0x7FFF to 0.
    for (int frame = 0; frame <= 0x8000; ++frame) {
      const uint16_t id =
          PictureId(codec, packetizer->Packetize({{7}}, false)[0].bytes);
      // Each frame advances the id by one modulo 2^15: 0x7FFF is followed by 0.
      ASSERT_EQ(id, (previous + 1) & 0x7FFF);
      wrapped |= id == 0;
      previous = id;
    }
    EXPECT_TRUE(wrapped);
  }
}

TEST(RtpPacketizerTest, AudioFramesGoWholeAndOnlyTheFirstIsMarked) {
  for (const std::string codec : {"opus", "OPUS", "PCMU", "pcma", "G722", "L16"}) {
    SCOPED_TRACE(codec);
    const auto packetizer = RtpPacketizer::Create(codec, 100);
    ASSERT_NE(packetizer, nullptr);
    // 160 bytes exceed the 100-byte limit, yet audio still goes out in a single payload.
    const Bytes frame = NalUnit({}, 160);
    for (int i = 0; i < 3; ++i) {
      const auto payloads = packetizer->Packetize(frame, false);
      ASSERT_EQ(payloads.size(), 1u);
      EXPECT_EQ(payloads[0].bytes, frame);
      EXPECT_EQ(payloads[0].marker, i == 0);
    }
  }
}

TEST(RtpPacketizerTest, CreateKnowsItsCodecsInAnyCase) {
  for (const char* codec : {"vp8", "Vp9", "h264", "h265", "Opus"})
    EXPECT_NE(RtpPacketizer::Create(codec, 1200), nullptr) << codec;
  for (const char* codec : {"AV1", "", "VP8X", "red"})
    EXPECT_EQ(RtpPacketizer::Create(codec, 1200), nullptr) << codec;
  // No room for a descriptor and one byte of the frame.
  for (const auto& [codec, size] : {std::pair{"VP8", 4}, {"VP9", 3},
                                    {"H264", 2}, {"H265", 3}})
    EXPECT_EQ(RtpPacketizer::Create(codec, size), nullptr) << codec;
}

}  // namespace
}  // namespace webrtc::internal
