#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace webrtc::internal {

// Keeps the latest parameter sets of an already encoded H.264 or H.265 stream
// (Annex B access units, as a source forwards them) so that every key frame
// sent carries them: a receiver that joins, or that lost packets, can decode
// from any key frame. Also tells which codec and H.264 profile the stream
// really has, read from those parameter sets. Used on one thread.
class ParameterSetKeeper {
 public:
  enum class Codec { kUnknown, kH264, kH265 };

  // Returns the access unit to send: the same bytes when nothing needs to
  // change, else a rebuilt unit in which parameter sets repeated inside the
  // unit appear once and a key unit without its parameter sets gets the latest
  // ones in front (after an access unit delimiter).
  std::vector<uint8_t> Process(std::vector<uint8_t> unit, bool key);

  Codec codec() const { return codec_; }
  // "H264" or "H265"; empty before the first parameter set.
  std::string codec_name() const;
  // The six hex digits of profile_idc, the constraint flags and level_idc of
  // the latest H.264 SPS ("640028").
  std::optional<std::string> h264_profile_level_id() const;

 private:
  struct Nal {
    size_t offset;  // of the NAL header
    size_t size;
    int type;
  };
  std::vector<Nal> Split(const std::vector<uint8_t>& unit);
  void Remember(int type, std::span<const uint8_t> nal);
  bool IsParameterSet(int type) const;
  bool IsDelimiter(int type) const;

  Codec codec_ = Codec::kUnknown;
  // H.264: SPS, PPS; H.265: VPS, SPS, PPS. Several PPS may be in use at once.
  std::vector<uint8_t> vps_;
  std::vector<uint8_t> sps_;
  std::vector<std::vector<uint8_t>> pps_;
};

}  // namespace webrtc::internal
