/*
 * Packetizes a shared encoder's frames at most once per payload format per frame. Callers pass the
 * same `made` list for every subscriber of one frame. Packetizers live in a map keyed by format
 * and persist across frames, so their state carries from one frame to the next.
 */
#include "pc/send/frame_packetizers.h"

#include "rtc_base/logging.h"

namespace webrtc::internal {

SharedRtpPayloads FramePacketizers::Payloads(const std::string& format,
                                             std::span<const uint8_t> frame,
                                             bool key_frame,
                                             PayloadsByFormat& made) {
  // A linear scan is used because a frame has few formats.
  for (const auto& [made_format, payloads] : made) {
    if (made_format == format)
      return payloads;
  }
  RtpPacketizer* const packetizer = PacketizerFor(format);
  SharedRtpPayloads payloads;
  if (packetizer) {
    std::vector<RtpPayload> packetized = packetizer->Packetize(frame, key_frame);
    if (!packetized.empty()) {
      payloads = std::make_shared<const std::vector<RtpPayload>>(
          std::move(packetized));
    }
  }
  // A null result is also recorded, so a format that yields nothing is not packetized again for
  // this frame.
  made.emplace_back(format, payloads);
  return payloads;
}

RtpPacketizer* FramePacketizers::PacketizerFor(const std::string& format) {
  auto found = packetizers_.find(format);
  if (found == packetizers_.end()) {
    std::unique_ptr<RtpPacketizer> packetizer =
        RtpPacketizer::Create(format, RtpPacketizer::kDefaultMaxPayloadSize);
    if (!packetizer)
      RTC_LOG(LS_ERROR) << "No RTP payload format for " << format;
    // A null packetizer is stored as well, so the error is logged only once per format.
    found = packetizers_.emplace(format, std::move(packetizer)).first;
  }
  return found->second.get();
}

}  // namespace webrtc::internal
