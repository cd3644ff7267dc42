#pragma once

#include <memory>

#include "api/video_codecs/video_decoder.h"

namespace webrtc::internal {

// H.264 decoding on FFmpeg's libavcodec ("FFmpeg"). Takes Annex B input: whole access units
// or single NAL units. Input that completes no picture yet returns 0 with no output (FFmpeg's
// "need more data" is not an error). Output pictures are I420 copies (4:2:2 and 4:4:4
// converted) with the input's RTP timestamp, a zero capture time and rotation 0, delivered
// synchronously through the three-argument Decoded. Used on one decoding thread.
std::unique_ptr<VideoDecoder> CreateFfmpegH264Decoder();

// H.265 decoding on FFmpeg's libavcodec ("FFmpeg"), with the same input and output. FFmpeg's
// H.265 decoder takes whole pictures only, so its parser first gathers the NAL units of one
// access unit: a picture comes out once the first unit of the next one has arrived.
std::unique_ptr<VideoDecoder> CreateFfmpegH265Decoder();

}  // namespace webrtc::internal
