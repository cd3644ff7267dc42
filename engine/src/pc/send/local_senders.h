#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "pc/send/audio_send_stream.h"
#include "pc/codec_selection.h"
#include "pc/peer_connection_context.h"
#include "pc/rtp_sender.h"
#include "pc/send/shared_video_encoder.h"

namespace webrtc::internal {

// One local track of a connection and what its media path shares with the
// other viewers of its source: the source's shared encoder or audio stream.
// What carries the media to this peer (an appsrc, an SSRC) is the path's own.
struct LocalSender {
  rtc::scoped_refptr<RtpSender> sender;
  std::optional<int> mline;
  std::optional<NegotiatedCodec> codec;
  std::string msid_stream;  // the stream id signalled for this track
  rtc::scoped_refptr<SharedVideoEncoder> video;
  // The source's shared audio stream, and this sender's output of it.
  std::shared_ptr<AudioSendStream> audio;
  AudioSendStream::OutputId audio_output = 0;

  bool video_kind() const {
    return sender->media_type() == cricket::MEDIA_TYPE_VIDEO;
  }
};

// The local tracks of one connection and their access to the factory's
// shared encoders and audio streams. Signaling thread only.
class LocalSenders {
 public:
  explicit LocalSenders(rtc::scoped_refptr<PeerConnectionContext> context);

  std::vector<LocalSender>& all() { return senders_; }
  const std::vector<LocalSender>& all() const { return senders_; }
  LocalSender& Add(rtc::scoped_refptr<RtpSender> sender);

  // The formats the encoder factory makes, in its order.
  std::vector<SdpVideoFormat> SendFormats() const;
  std::vector<SdpVideoFormat> ReceiveFormats() const;
  // What is known of the already encoded stream a video sender forwards.
  std::optional<EncodedStreamInfo> ForwardedStream(
      const LocalSender& sender) const;
  // The codec the engine offers for the sender's track: the factory's first
  // video format (a forwarded stream's own), or Opus; nothing (logged) when
  // there is none.
  std::optional<NegotiatedCodec> CodecToOffer(const LocalSender& sender,
                                              const std::string& tag) const;
  // The msid stream id signalled for a sender's track.
  std::string MsidStreamOf(const LocalSender& sender) const;
  // The shared encoder of the sender's source in this format, acquired once:
  // it gets ready (and sets itself up on the source's first frame) while ICE
  // and DTLS connect. False when the track has no source or no encoder.
  bool PrepareVideo(LocalSender& sender, const SdpVideoFormat& format);
  // Before the path subscribes to it: the sender's encoder in its negotiated
  // format, or its source's audio stream. False when there is none.
  bool PrepareToSend(LocalSender& sender);
  // Lets go of the encoder and the audio stream (the path unsubscribed its
  // own sink first).
  void Release(LocalSender& sender);

  void set_bitrate(const BitrateSettings& bitrate) { bitrate_ = bitrate; }
  EncoderBitrates encoder_bitrates() const;
  VideoEncoderPool* encoder_pool() const { return context_->encoder_pool(); }

 private:
  rtc::scoped_refptr<VideoTrackSourceInterface> VideoSourceOf(
      const LocalSender& sender) const;

  const rtc::scoped_refptr<PeerConnectionContext> context_;
  std::vector<LocalSender> senders_;
  BitrateSettings bitrate_;
};

}  // namespace webrtc::internal
