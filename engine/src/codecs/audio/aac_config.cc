/*
 * Reads and writes MPEG-4 audio configuration bits. ParseConfig walks an AudioSpecificConfig
 * through a BitstreamReader: first the object type, rate and channel configuration, then the
 * GASpecificConfig fields it must step over, then an optional SBR/PS sync extension tried on a
 * copy of the reader. It reports how many bits it consumed. ParseAudioSpecificConfig feeds it a
 * whole buffer. ParseStreamMuxConfig feeds it the middle of an LATM StreamMuxConfig and uses that
 * bit count both to copy the config out and to skip fill bits. BuildAudioSpecificConfig packs the
 * reverse for AAC-LC, HexToBytes decodes SDP hex, and SplitLatmAudioMuxElement cuts a payload into
 * access units.
 */
#include "codecs/audio/aac_config.h"

#include <array>

#include "rtc_base/bitstream_reader.h"

namespace webrtc::internal {
namespace {

// ISO/IEC 14496-3 table 1.16: samplingFrequencyIndex 0..12; 13 and 14 are reserved, 15 escapes
// to an explicit 24-bit rate.
constexpr std::array<int, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kEscapedRateIndex = 15;
// The escape index is followed by 24 explicit rate bits, so no escaped rate can exceed this value,
// 16777215.
constexpr int kMaxEscapedRate = (1 << 24) - 1;

constexpr int kAotSbr = 5;
constexpr int kAotPs = 29;
constexpr uint32_t kSbrSyncExtension = 0x2B7;
constexpr uint32_t kPsSyncExtension = 0x548;

// Table 1.17: general-audio object types that carry a GASpecificConfig.
bool IsGeneralAudio(int object_type) {
  switch (object_type) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

bool IsErrorResilient(int object_type) { return object_type >= 17 && object_type <= 27; }

int ReadObjectType(BitstreamReader& reader) {
  const int type = static_cast<int>(reader.ReadBits(5));
  // A 5-bit value of 31 is extended by 6 more bits offset by 32, so escape bits 000000 give type
  // 32 and 111111 give 95.
  return type == 31 ? 32 + static_cast<int>(reader.ReadBits(6)) : type;
}

// 0 for a reserved index or an escaped rate of 0.
int ReadSampleRate(BitstreamReader& reader) {
  const uint32_t index = reader.ReadBits(4);
  // An escaped rate comes back as written, 0 included; callers reject a core rate of 0 and ignore
  // an extension rate of 0.
  if (index == kEscapedRateIndex) return static_cast<int>(reader.ReadBits(24));
  return index < kSampleRates.size() ? kSampleRates[index] : 0;
}

// Table 1.19 channelConfiguration: 1..6 as they stand, 7 is 7.1 (8 channels); 0 needs a
// program_config_element, which is not taken.
size_t ChannelsOfConfiguration(uint32_t configuration) {
  if (configuration >= 1 && configuration <= 6) return configuration;
  return configuration == 7 ? 8 : 0;
}

// Section 1.6.2.1 AudioSpecificConfig; the bits that follow may hold the backward-compatible
// SBR/PS signalling of section 1.6.6 (encoders put it inside StreamMuxConfigs too).
std::optional<AacConfig> ParseConfig(BitstreamReader& reader) {
  // Counting from the remaining bits lets bit_length be taken at the end as start minus what is
  // left, whichever optional fields were read.
  const size_t start = reader.RemainingBits();
  AacConfig config;
  int object_type = ReadObjectType(reader);
  const int core_rate = ReadSampleRate(reader);
  const uint32_t channel_configuration = reader.ReadBits(4);
  int extension_rate = 0;
  bool sbr = false;
  bool ps = false;
  // Explicit hierarchical signalling: the first type names SBR or PS, then come the extension rate
  // and the real core type. PS implies SBR here.
  if (object_type == kAotSbr || object_type == kAotPs) {
    sbr = true;
    ps = object_type == kAotPs;
    extension_rate = ReadSampleRate(reader);
    object_type = ReadObjectType(reader);
    if (object_type == 22) reader.ReadBits(4);  // extensionChannelConfiguration
  }
  // This single Ok() check covers all reads above. The core type must be a general-audio one,
  // because only GASpecificConfig is parsed below.
  if (!reader.Ok() || !IsGeneralAudio(object_type) || core_rate <= 0) return std::nullopt;
  const size_t channels = ChannelsOfConfiguration(channel_configuration);
  if (channels == 0) return std::nullopt;

  // Section 4.4.1 GASpecificConfig.
  const bool short_frames = reader.ReadBit();
  // These fields are skipped, not interpreted; only their widths matter, so that bit_length and
  // the fields after them line up.
  if (reader.ReadBit()) reader.ReadBits(14);  // dependsOnCoreCoder: coreCoderDelay
  const bool extension_flag = reader.ReadBit();
  if (object_type == 6 || object_type == 20) reader.ReadBits(3);  // layerNr
  if (extension_flag) {
    if (object_type == 22) reader.ReadBits(5 + 11);  // numOfSubFrame, layer_length
    if (object_type == 17 || object_type == 19 || object_type == 20 || object_type == 23) {
      reader.ReadBits(3);  // the three resilience flags
    }
    reader.ReadBit();  // extensionFlag3
  }
  if (IsErrorResilient(object_type)) {
    const uint32_t ep_config = reader.ReadBits(2);
    // With these values an ErrorProtectionSpecificConfig would follow, which is not walked, so the
    // end of the config could not be found.
    if (ep_config == 2 || ep_config == 3) return std::nullopt;  // ErrorProtectionSpecificConfig
  }
  if (!reader.Ok()) return std::nullopt;

  // The extension is read only where its sync word stands, so that the bits after a config
  // without one (inside a StreamMuxConfig: frameLengthType, which is 000) stay unread.
  BitstreamReader probe = reader;
  // Sixteen bits cover the 11-bit sync word and a 5-bit object type. The SBR flag read after them
  // is covered by the Ok() check below.
  if (!sbr && probe.RemainingBits() >= 16 &&
      probe.ReadBits(11) == kSbrSyncExtension) {
    if (ReadObjectType(probe) == kAotSbr && probe.ReadBit()) {
      sbr = true;
      extension_rate = ReadSampleRate(probe);
      BitstreamReader ps_probe = probe;
      // Twelve bits cover the PS sync word plus its flag. On a mismatch ps_probe is dropped and
      // probe stays just after the SBR rate.
      if (ps_probe.RemainingBits() >= 12 && ps_probe.ReadBits(11) == kPsSyncExtension) {
        ps = ps_probe.ReadBit();
        probe = ps_probe;
      }
    }
    // The main reader advances only when every probed read succeeded, so bit_length includes the
    // extension only then.
    if (probe.Ok()) {
      reader = probe;
    } else {
      sbr = ps = false;  // a broken extension is ignored: the core config stands
    }
  }

  config.object_type = object_type;
  // Example: a core rate of 24000 with an SBR extension rate of 48000 reports 48000. An extension
  // rate of 0, from a reserved index or an escaped 0, falls back to the core rate.
  config.sample_rate_hz = sbr && extension_rate > 0 ? extension_rate : core_rate;
  // PS turns a mono core into stereo output: channel configuration 1 with PS reports 2. Other
  // counts stay as configured.
  config.channels = ps && channels == 1 ? 2 : channels;
  config.frame_length = short_frames ? 960 : 1024;
  // Example: LC at 44100 Hz stereo with no extension takes 5 + 4 + 4 + 3 = 16 bits.
  config.bit_length = start - reader.RemainingBits();
  return config;
}

// Section 1.7.3.1 LatmGetValue.
uint32_t ReadLatmValue(BitstreamReader& reader) {
  // The 2-bit field counts the bytes after the first, so 1 to 4 bytes are read big-endian. For
  // example, bits 01 followed by 0x01 0x00 give 256.
  const uint32_t bytes = reader.ReadBits(2) + 1;
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = (value << 8) | reader.ReadBits(8);
  return value;
}

// Copies `bit_count` bits starting `bit_offset` bits into `bytes` to a byte-aligned buffer.
std::vector<uint8_t> CopyBits(std::span<const uint8_t> bytes, size_t bit_offset, size_t bit_count) {
  BitstreamReader reader(bytes);
  reader.ConsumeBits(bit_offset);
  // Rounds up to whole bytes, so the unused low bits of the last byte stay zero; 13 bits give 2
  // bytes with 3 zero bits at the end.
  std::vector<uint8_t> out((bit_count + 7) / 8, 0);
  for (size_t i = 0; i < bit_count; ++i) {
    // Bits are placed most significant first, in the same order they were read.
    if (reader.ReadBit()) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes) {
  BitstreamReader reader(bytes);
  return ParseConfig(reader);
}

std::vector<uint8_t> BuildAudioSpecificConfig(int sample_rate_hz, size_t channels) {
  uint32_t channel_configuration = 0;
  // Only counts 1 to 6 and 8 map to a channel configuration, so 7 and anything above 8 leave 0 and
  // are rejected.
  if (channels >= 1 && channels <= 6) channel_configuration = static_cast<uint32_t>(channels);
  if (channels == 8) channel_configuration = 7;
  if (channel_configuration == 0 || sample_rate_hz <= 0 || sample_rate_hz > kMaxEscapedRate) {
    return {};
  }
  uint32_t rate_index = kEscapedRateIndex;
  // A rate not in the table keeps the escape index and is written as 24 explicit bits.
  for (size_t i = 0; i < kSampleRates.size(); ++i) {
    if (kSampleRates[i] == sample_rate_hz) rate_index = static_cast<uint32_t>(i);
  }
  // Object type 2 (LC), the rate, the channels, then a GASpecificConfig of three zero bits.
  uint64_t bits = 2;
  // Example: 48000 Hz stereo packs 00010, 0011, 0010 and 000, which is 16 bits, or bytes 0x11
  // 0x90. An escaped rate makes it 40 bits.
  int count = 5;
  bits = (bits << 4) | rate_index;
  count += 4;
  if (rate_index == kEscapedRateIndex) {
    bits = (bits << 24) | static_cast<uint32_t>(sample_rate_hz);
    count += 24;
  }
  bits = (bits << 4) | channel_configuration;
  count += 4;
  bits <<= 3;
  count += 3;
  // Rounds count up to a byte boundary and shifts bits so the object type lands in the top written
  // byte; 40 bits fit easily in 64.
  const int padded = (count + 7) / 8 * 8;
  bits <<= padded - count;
  std::vector<uint8_t> out(static_cast<size_t>(padded / 8));
  for (size_t i = 0; i < out.size(); ++i) {
    // Most significant byte first.
    out[i] = static_cast<uint8_t>(bits >> (8 * (out.size() - 1 - i)));
  }
  return out;
}

std::optional<std::vector<uint8_t>> HexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of each pair is the high nibble, so "1190" gives 0x11 0x90.
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

// Section 1.7.3.1 StreamMuxConfig, the forms with audioMuxVersionA 0.
std::optional<LatmConfig> ParseStreamMuxConfig(std::span<const uint8_t> bytes) {
  BitstreamReader reader(bytes);
  const bool version1 = reader.ReadBit();
  // Version 1 with audioMuxVersionA set is refused, as is any value read past the end.
  if (version1 && reader.ReadBit()) return std::nullopt;  // audioMuxVersionA
  if (version1) ReadLatmValue(reader);                    // taraBufferFullness
  const bool same_time_framing = reader.ReadBit();
  // numSubFrames is stored minus one, so an element carries 1 to 64 access units.
  const int subframes = static_cast<int>(reader.ReadBits(6)) + 1;
  const uint32_t programs = reader.ReadBits(4) + 1;
  const uint32_t layers = reader.ReadBits(3) + 1;
  if (!reader.Ok() || !same_time_framing || programs != 1 || layers != 1) return std::nullopt;

  uint32_t declared_length = 0;
  // In version 1 this length gives the bits of the config plus its fill, and is checked against
  // the parsed length below.
  if (version1) declared_length = ReadLatmValue(reader);
  // This is the absolute bit offset of the config inside bytes, taken before ParseConfig moves the
  // reader, so CopyBits can re-extract exactly those bits.
  const size_t asc_offset = bytes.size() * 8 - reader.RemainingBits();
  const std::optional<AacConfig> aac = ParseConfig(reader);
  if (!aac) return std::nullopt;
  if (version1) {
    // A declared length shorter than the parsed config is refused. Any surplus is fill and is
    // skipped so that frameLengthType is read at the right place.
    if (declared_length < aac->bit_length) return std::nullopt;
    reader.ConsumeBits(declared_length - aac->bit_length);  // fillBits
  }
  const uint32_t frame_length_type = reader.ReadBits(3);
  // Only byte lengths (PayloadLengthInfo) are taken, because that is the only framing
  // SplitLatmAudioMuxElement handles.
  if (!reader.Ok() || frame_length_type != 0) return std::nullopt;

  LatmConfig config;
  config.aac = *aac;
  config.subframes = subframes;
  config.audio_specific_config = CopyBits(bytes, asc_offset, aac->bit_length);
  return config;
}

std::optional<std::vector<std::span<const uint8_t>>> SplitLatmAudioMuxElement(
    std::span<const uint8_t> element, int subframes) {
  std::vector<std::span<const uint8_t>> units;
  size_t position = 0;
  for (int i = 0; i < subframes; ++i) {
    size_t length = 0;
    for (;;) {
      // A length that runs past the element is refused.
      if (position >= element.size()) return std::nullopt;
      const uint8_t byte = element[position++];
      // Each 255 byte continues the length, so 255 255 10 gives 520 bytes.
      length += byte;
      if (byte != 255) break;
    }
    // The check is written as the remaining size, so a large length cannot wrap position around.
    if (element.size() - position < length) return std::nullopt;
    units.push_back(element.subspan(position, length));
    position += length;
  }
  // Bytes after the last subframe are left unread and are not reported.
  return units;
}

}  // namespace webrtc::internal
