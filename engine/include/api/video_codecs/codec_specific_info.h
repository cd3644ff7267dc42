#pragma once

#include <cstdint>

#include "api/video/video_codec_type.h"

namespace webrtc {

// NonInterleaved is SDP packetization-mode 1 (STAP-A and FU-A allowed); SingleNalUnit is mode 0.
enum class H264PacketizationMode { NonInterleaved = 0, SingleNalUnit = 1 };

struct CodecSpecificInfoVP8 {
  bool nonReference = false;
  uint8_t temporalIdx = 0xff;
  bool layerSync = false;
  int8_t keyIdx = -1;
};

struct CodecSpecificInfoVP9 {
  bool first_frame_in_picture = true;
  bool inter_pic_predicted = false;
  bool flexible_mode = false;
  bool ss_data_available = false;
  uint8_t temporal_idx = 0xff;
  bool temporal_up_switch = false;
  uint8_t num_spatial_layers = 1;
};

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
  uint8_t temporal_idx = 0xff;
  bool base_layer_sync = false;
  bool idr_frame = false;
};

// What an encoder tells the packetiser about one encoded image, besides its bytes.
struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecGeneric;
  struct {
    CodecSpecificInfoVP8 VP8;
    CodecSpecificInfoVP9 VP9;
    CodecSpecificInfoH264 H264;
  } codecSpecific;
  bool end_of_picture = true;
};

}  // namespace webrtc
