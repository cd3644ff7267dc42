#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/units/data_rate.h"
#include "api/video/encoded_image.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/codec_specific_info.h"
#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {

class FecControllerOverride;

// Receives the encoder's output, on the encoder's thread.
class EncodedImageCallback {
 public:
  struct Result {
    enum Error {
      OK,
      // The packetiser or transport refused the image.
      ERROR_SEND_FAILED,
    };

    explicit Result(Error result_error) : error(result_error) {}
    Result(Error result_error, uint32_t result_frame_id)
        : error(result_error), frame_id(result_frame_id) {}

    Error error;
    uint32_t frame_id = 0;
    bool drop_next_frame = false;
  };

  enum class DropReason { kDroppedByMediaOptimizations, kDroppedByEncoder };

  virtual ~EncodedImageCallback() = default;

  virtual Result OnEncodedImage(const EncodedImage& encoded_image,
                                const CodecSpecificInfo* codec_specific_info) = 0;
  virtual void OnDroppedFrame(DropReason /*reason*/) {}
};

// A video encoder. Called in this order on one thread (the stream's encoder thread):
// InitEncode, RegisterEncodeCompleteCallback, then SetRates and Encode, then Release.
// Encoded images reach the callback synchronously from Encode.
class VideoEncoder {
 public:
  struct EncoderInfo {
    EncoderInfo();
    EncoderInfo(const EncoderInfo&);
    EncoderInfo& operator=(const EncoderInfo&);
    ~EncoderInfo();

    std::string ToString() const;

    // Frames whose buffer is kNative are handed to Encode unchanged; otherwise the caller
    // converts them to I420 first.
    bool supports_native_handle = false;
    std::string implementation_name = "unknown";
    // The encoder keeps its output close to the target bitrate by itself.
    bool has_trusted_rate_controller = false;
    bool is_hardware_accelerated = false;
    bool supports_simulcast = false;
    int requested_resolution_alignment = 1;
  };

  struct RateControlParameters {
    RateControlParameters();
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps);
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps,
                          DataRate bandwidth_allocation);
    RateControlParameters(const VideoBitrateAllocation& target_bitrate,
                          const VideoBitrateAllocation& bitrate, double framerate_fps,
                          DataRate bandwidth_allocation);
    RateControlParameters(const RateControlParameters&);
    RateControlParameters& operator=(const RateControlParameters&);
    ~RateControlParameters();

    // Adjusted allocation the encoder should aim for.
    VideoBitrateAllocation bitrate;
    // Target before adjustment for encoder overshoot.
    VideoBitrateAllocation target_bitrate;
    double framerate_fps = 0.0;
    DataRate bandwidth_allocation;
  };

  struct LossNotification {
    uint32_t timestamp_of_last_decodable = 0;
    uint32_t timestamp_of_last_received = 0;
    std::optional<bool> dependencies_of_last_received_decodable;
    std::optional<bool> last_received_decodable;
  };

  struct Capabilities {
    explicit Capabilities(bool supports_loss_notification)
        : loss_notification(supports_loss_notification) {}
    bool loss_notification;
  };

  struct Settings {
    Settings(const Capabilities& encoder_capabilities, int cores, size_t payload_size)
        : capabilities(encoder_capabilities),
          number_of_cores(cores),
          max_payload_size(payload_size) {}

    Capabilities capabilities;
    int number_of_cores;
    size_t max_payload_size;
    std::optional<int> encoder_thread_limit;
  };

  virtual ~VideoEncoder() = default;

  virtual void SetFecControllerOverride(FecControllerOverride* /*fec_controller_override*/) {}

  // The two forms call each other by default: override one.
  virtual int InitEncode(const VideoCodec* codec_settings, const VideoEncoder::Settings& settings);
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             size_t max_payload_size);

  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;

  // frame_types holding kVideoFrameKey asks for a key frame. Returns a WEBRTC_VIDEO_CODEC_
  // code; the frame is lost on an error.
  virtual int32_t Encode(const VideoFrame& frame,
                         const std::vector<VideoFrameType>* frame_types) = 0;

  virtual void SetRates(const RateControlParameters& parameters) = 0;

  virtual void OnPacketLossRateUpdate(float /*packet_loss_rate*/) {}
  virtual void OnRttUpdate(int64_t /*rtt_ms*/) {}
  virtual void OnLossNotification(const LossNotification& /*loss_notification*/) {}

  virtual EncoderInfo GetEncoderInfo() const;
};

}  // namespace webrtc
