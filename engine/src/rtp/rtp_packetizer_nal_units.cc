// H.264 (RFC 6184, packetization-mode 1) and H.265 (RFC 7798) share one plan:
// the Annex B access unit is split at its start codes; a run of NAL units
// that fits one packet together goes as an aggregation packet (STAP-A, AP),
// a unit that fits alone as a single NAL unit packet, and a larger one as
// fragmentation units (FU-A, FU). The marker ends the access unit.
#include <algorithm>
#include <cstring>

#include "common_video/h264/h264_common.h"
#include "rtp/rtp_packetizer_formats.h"

namespace webrtc::internal {
namespace {

constexpr size_t kAggregatedSizeField = 2;

class NalUnitPacketizer : public RtpPacketizer {
 public:
  std::vector<RtpPayload> Packetize(std::span<const uint8_t> frame,
                                    bool /*key_frame*/) override {
    FindNalUnits(frame);
    std::vector<RtpPayload> payloads;
    size_t next = 0;
    while (next < units_.size()) {
      const size_t end = EndOfAggregate(next);
      if (end - next >= 2) {
        payloads.push_back(Aggregate(next, end));
        next = end;
      } else if (units_[next].size() <= max_payload_size_) {
        payloads.push_back(RtpPayload{
            std::vector<uint8_t>(units_[next].begin(), units_[next].end()),
            false});
        ++next;
      } else {
        Fragment(units_[next], payloads);
        ++next;
      }
    }
    if (!payloads.empty())
      payloads.back().marker = true;
    return payloads;
  }

 protected:
  NalUnitPacketizer(size_t max_payload_size,
                    size_t nal_header_size,
                    size_t fragment_header_size)
      : max_payload_size_(max_payload_size),
        nal_header_size_(nal_header_size),
        fragment_header_size_(fragment_header_size) {}

  // Writes the payload header of an aggregation packet of `units`.
  virtual void WriteAggregateHeader(std::span<const std::span<const uint8_t>> units,
                                    uint8_t* header) const = 0;
  // Writes the headers of one fragment of `unit` (fragment_header_size bytes).
  virtual void WriteFragmentHeader(std::span<const uint8_t> unit,
                                   bool first,
                                   bool last,
                                   uint8_t* header) const = 0;

 private:
  void FindNalUnits(std::span<const uint8_t> frame) {
    units_.clear();
    for (const H264::NaluIndex& index :
         H264::FindNaluIndices(frame.data(), frame.size())) {
      std::span<const uint8_t> unit =
          frame.subspan(index.payload_start_offset, index.payload_size);
      // trailing_zero_8bits of the byte stream; a NAL unit ends in a 1 bit.
      while (!unit.empty() && unit.back() == 0)
        unit = unit.first(unit.size() - 1);
      if (unit.size() >= nal_header_size_)
        units_.push_back(unit);
    }
  }

  // One past the last unit of the longest run from `first` that fits one
  // aggregation packet.
  size_t EndOfAggregate(size_t first) const {
    size_t total = nal_header_size_;
    size_t end = first;
    while (end < units_.size() && units_[end].size() <= 0xFFFF &&
           total + kAggregatedSizeField + units_[end].size() <=
               max_payload_size_) {
      total += kAggregatedSizeField + units_[end].size();
      ++end;
    }
    return end;
  }

  RtpPayload Aggregate(size_t first, size_t end) const {
    const std::span<const std::span<const uint8_t>> units(
        units_.data() + first, end - first);
    size_t total = nal_header_size_;
    for (const auto& unit : units)
      total += kAggregatedSizeField + unit.size();
    RtpPayload payload;
    payload.bytes.resize(total);
    uint8_t* out = payload.bytes.data();
    WriteAggregateHeader(units, out);
    out += nal_header_size_;
    for (const auto& unit : units) {
      out[0] = static_cast<uint8_t>(unit.size() >> 8);
      out[1] = static_cast<uint8_t>(unit.size());
      std::memcpy(out + kAggregatedSizeField, unit.data(), unit.size());
      out += kAggregatedSizeField + unit.size();
    }
    return payload;
  }

  void Fragment(std::span<const uint8_t> unit,
                std::vector<RtpPayload>& payloads) const {
    const std::span<const uint8_t> body = unit.subspan(nal_header_size_);
    const EqualFragments fragments(body.size(),
                                   max_payload_size_ - fragment_header_size_);
    size_t offset = 0;
    for (size_t i = 0; i < fragments.count(); ++i) {
      const size_t size = fragments.size(i);
      RtpPayload& payload = payloads.emplace_back();
      payload.bytes.resize(fragment_header_size_ + size);
      WriteFragmentHeader(unit, i == 0, i + 1 == fragments.count(),
                          payload.bytes.data());
      std::memcpy(payload.bytes.data() + fragment_header_size_,
                  body.data() + offset, size);
      offset += size;
    }
  }

  const size_t max_payload_size_;
  const size_t nal_header_size_;
  const size_t fragment_header_size_;
  std::vector<std::span<const uint8_t>> units_;  // of the current frame
};

// H.264: 1-byte NAL header F|NRI|type; STAP-A is type 24, FU-A type 28 with
// a 1-byte FU header S|E|R|type.
class H264Packetizer final : public NalUnitPacketizer {
 public:
  static constexpr size_t kMinPayloadSize = 3;

  explicit H264Packetizer(size_t max_payload_size)
      : NalUnitPacketizer(max_payload_size, 1, 2) {}

 private:
  void WriteAggregateHeader(std::span<const std::span<const uint8_t>> units,
                            uint8_t* header) const override {
    uint8_t forbidden = 0;
    uint8_t nri = 0;
    for (const auto& unit : units) {
      forbidden |= unit[0] & 0x80;
      nri = std::max<uint8_t>(nri, unit[0] & 0x60);
    }
    header[0] = forbidden | nri | H264::kStapA;
  }

  void WriteFragmentHeader(std::span<const uint8_t> unit,
                           bool first,
                           bool last,
                           uint8_t* header) const override {
    header[0] = (unit[0] & 0xE0) | H264::kFuA;
    header[1] = (first ? 0x80 : 0) | (last ? 0x40 : 0) | (unit[0] & 0x1F);
  }
};

// H.265: 2-byte NAL header F|type(6)|layer id(6)|temporal id + 1(3); AP is
// type 48, FU type 49 with a 1-byte FU header S|E|type.
class H265Packetizer final : public NalUnitPacketizer {
 public:
  static constexpr size_t kMinPayloadSize = 4;
  static constexpr uint8_t kAggregationPacket = 48;
  static constexpr uint8_t kFragmentationUnit = 49;

  explicit H265Packetizer(size_t max_payload_size)
      : NalUnitPacketizer(max_payload_size, 2, 3) {}

 private:
  static uint8_t LayerId(std::span<const uint8_t> unit) {
    return static_cast<uint8_t>(((unit[0] & 0x01) << 5) | (unit[1] >> 3));
  }

  void WriteAggregateHeader(std::span<const std::span<const uint8_t>> units,
                            uint8_t* header) const override {
    uint8_t forbidden = 0;
    uint8_t layer_id = 0x3F;
    uint8_t temporal_id = 0x07;
    for (const auto& unit : units) {
      forbidden |= unit[0] & 0x80;
      layer_id = std::min(layer_id, LayerId(unit));
      temporal_id = std::min<uint8_t>(temporal_id, unit[1] & 0x07);
    }
    header[0] = forbidden | (kAggregationPacket << 1) | (layer_id >> 5);
    header[1] = static_cast<uint8_t>((layer_id << 3) | temporal_id);
  }

  void WriteFragmentHeader(std::span<const uint8_t> unit,
                           bool first,
                           bool last,
                           uint8_t* header) const override {
    header[0] = (unit[0] & 0x81) | (kFragmentationUnit << 1);
    header[1] = unit[1];
    header[2] = (first ? 0x80 : 0) | (last ? 0x40 : 0) | ((unit[0] >> 1) & 0x3F);
  }
};

}  // namespace

std::unique_ptr<RtpPacketizer> CreateH264Packetizer(size_t max_payload_size) {
  if (max_payload_size < H264Packetizer::kMinPayloadSize)
    return nullptr;
  return std::make_unique<H264Packetizer>(max_payload_size);
}

std::unique_ptr<RtpPacketizer> CreateH265Packetizer(size_t max_payload_size) {
  if (max_payload_size < H265Packetizer::kMinPayloadSize)
    return nullptr;
  return std::make_unique<H265Packetizer>(max_payload_size);
}

}  // namespace webrtc::internal
