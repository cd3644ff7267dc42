#include "pc/send/parameter_set_keeper.h"

#include <algorithm>
#include <cstdio>

#include "common_video/h264/h264_common.h"

namespace webrtc::internal {
namespace {

// H.264 (ITU-T H.264 7.3.1): nal_unit_type is the low five bits of the one-byte
// header. H.265 (ITU-T H.265 7.3.1.2): bits 1-6 of the first of two header
// bytes.
constexpr int kH264Sps = 7, kH264Pps = 8, kH264Aud = 9;
constexpr int kH265Vps = 32, kH265Sps = 33, kH265Pps = 34, kH265Aud = 35;
// A stream may use many PPS ids; more than this is not a stream we know.
constexpr size_t kMaxPictureParameterSets = 16;

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// An H.265 VPS, SPS or PPS header has nuh_layer_id 0 and temporal id 1: 40 01,
// 42 01, 44 01. As H.264 these first bytes would be unspecified NAL types.
bool LooksLikeH265ParameterSet(std::span<const uint8_t> nal) {
  return nal.size() > 2 && (nal[0] == 0x40 || nal[0] == 0x42 || nal[0] == 0x44) &&
         nal[1] == 0x01;
}

}  // namespace

std::string ParameterSetKeeper::codec_name() const {
  switch (codec_) {
    case Codec::kH264:
      return "H264";
    case Codec::kH265:
      return "H265";
    case Codec::kUnknown:
      break;
  }
  return "";
}

std::optional<std::string> ParameterSetKeeper::h264_profile_level_id() const {
  // The SPS starts with its header, profile_idc, the constraint flags byte and
  // level_idc; none of them can hold an emulation-prevention byte.
  if (codec_ != Codec::kH264 || sps_.size() < 4)
    return std::nullopt;
  char text[7];
  std::snprintf(text, sizeof(text), "%02x%02x%02x", sps_[1], sps_[2], sps_[3]);
  return std::string(text);
}

bool ParameterSetKeeper::IsParameterSet(int type) const {
  if (codec_ == Codec::kH265)
    return type == kH265Vps || type == kH265Sps || type == kH265Pps;
  return type == kH264Sps || type == kH264Pps;
}

bool ParameterSetKeeper::IsDelimiter(int type) const {
  return type == (codec_ == Codec::kH265 ? kH265Aud : kH264Aud);
}

std::vector<ParameterSetKeeper::Nal> ParameterSetKeeper::Split(
    const std::vector<uint8_t>& unit) {
  std::vector<Nal> nals;
  for (const H264::NaluIndex& index :
       H264::FindNaluIndices(unit.data(), unit.size())) {
    if (index.payload_size == 0)
      continue;
    std::span<const uint8_t> bytes(unit.data() + index.payload_start_offset,
                                   index.payload_size);
    // The codec is settled by the first parameter set seen.
    if (codec_ == Codec::kUnknown) {
      if (LooksLikeH265ParameterSet(bytes))
        codec_ = Codec::kH265;
      else if ((bytes[0] & 0x1f) == kH264Sps)
        codec_ = Codec::kH264;
    }
    const int type =
        codec_ == Codec::kH265 ? (bytes[0] >> 1) & 0x3f : bytes[0] & 0x1f;
    nals.push_back(Nal{index.payload_start_offset, index.payload_size, type});
  }
  return nals;
}

void ParameterSetKeeper::Remember(int type, std::span<const uint8_t> nal) {
  std::vector<uint8_t> bytes(nal.begin(), nal.end());
  if (type == kH265Vps && codec_ == Codec::kH265) {
    vps_ = std::move(bytes);
  } else if (type == (codec_ == Codec::kH265 ? kH265Sps : kH264Sps)) {
    // A new SPS may renumber everything: the PPS that follow it count.
    if (sps_ != bytes)
      pps_.clear();
    sps_ = std::move(bytes);
  } else if (std::find(pps_.begin(), pps_.end(), bytes) == pps_.end()) {
    if (pps_.size() == kMaxPictureParameterSets)
      pps_.erase(pps_.begin());
    pps_.push_back(std::move(bytes));
  }
}

std::vector<uint8_t> ParameterSetKeeper::Process(std::vector<uint8_t> unit,
                                                 bool key) {
  const std::vector<Nal> nals = Split(unit);
  if (codec_ == Codec::kUnknown)
    return unit;

  bool has_vps = false, has_sps = false, has_pps = false, repeated = false;
  std::vector<std::span<const uint8_t>> seen;
  for (const Nal& nal : nals) {
    if (!IsParameterSet(nal.type))
      continue;
    std::span<const uint8_t> bytes(unit.data() + nal.offset, nal.size);
    if (std::any_of(seen.begin(), seen.end(), [&](std::span<const uint8_t> s) {
          return std::equal(s.begin(), s.end(), bytes.begin(), bytes.end());
        })) {
      repeated = true;
      continue;
    }
    seen.push_back(bytes);
    Remember(nal.type, bytes);
    has_vps |= nal.type == kH265Vps;
    has_sps |= nal.type == kH264Sps || nal.type == kH265Sps;
    has_pps |= nal.type == kH264Pps || nal.type == kH265Pps;
  }
  const bool complete = has_sps && has_pps &&
                        (codec_ != Codec::kH265 || has_vps || vps_.empty());
  const bool insert = key && !complete && !sps_.empty();
  if (!insert && !repeated)
    return unit;

  std::vector<uint8_t> out;
  out.reserve(unit.size() + (insert ? 256 : 0));
  auto append = [&out](std::span<const uint8_t> nal) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), nal.begin(), nal.end());
  };
  bool inserted = !insert;
  std::vector<std::span<const uint8_t>> written;
  for (const Nal& nal : nals) {
    std::span<const uint8_t> bytes(unit.data() + nal.offset, nal.size);
    if (!inserted && !IsDelimiter(nal.type)) {
      // The latest parameter sets, in decoding order, before the first unit
      // that is not a delimiter; those the unit brings itself are dropped
      // below as repeats.
      std::vector<std::span<const uint8_t>> sets;
      if (!vps_.empty())
        sets.emplace_back(vps_);
      sets.emplace_back(sps_);
      for (const auto& pps : pps_)
        sets.emplace_back(pps);
      for (std::span<const uint8_t> set : sets) {
        append(set);
        written.push_back(set);
      }
      inserted = true;
    }
    if (IsParameterSet(nal.type)) {
      if (std::any_of(
              written.begin(), written.end(), [&](std::span<const uint8_t> s) {
                return std::equal(s.begin(), s.end(), bytes.begin(),
                                  bytes.end());
              })) {
        continue;
      }
      written.push_back(bytes);
    }
    append(bytes);
  }
  return out;
}

}  // namespace webrtc::internal
