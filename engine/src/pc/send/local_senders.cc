/*
 * Keeps one connection's local senders and links each to the factory-wide shared video encoder or
 * audio stream for its source. A caller first picks a codec with CodecToOffer. PrepareToSend then
 * acquires the shared resource for the negotiated codec. Release undoes this once the path has
 * dropped its own sink. Bitrate settings given to set_bitrate are turned into encoder targets
 * whenever an encoder is acquired.
 */
#include "pc/send/local_senders.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc::internal {

LocalSenders::LocalSenders(rtc::scoped_refptr<PeerConnectionContext> context)
    : context_(std::move(context)) {}

LocalSender& LocalSenders::Add(rtc::scoped_refptr<RtpSender> sender) {
  LocalSender added;
  added.sender = std::move(sender);
  senders_.push_back(std::move(added));
  return senders_.back();
}

std::vector<SdpVideoFormat> LocalSenders::SendFormats() const {
  return context_->media_engine()
      ->video_encoder_factory()
      ->GetSupportedFormats();
}

std::vector<SdpVideoFormat> LocalSenders::ReceiveFormats() const {
  return context_->media_engine()
      ->video_decoder_factory()
      ->GetSupportedFormats();
}

rtc::scoped_refptr<VideoTrackSourceInterface> LocalSenders::VideoSourceOf(
    const LocalSender& sender) const {
  rtc::scoped_refptr<MediaStreamTrackInterface> track = sender.sender->track();
  if (!track || !sender.video_kind())
    return nullptr;
  // The cast depends on the video_kind check above.
  return rtc::scoped_refptr<VideoTrackSourceInterface>(
      static_cast<VideoTrackInterface*>(track.get())->GetSource());
}

std::optional<EncodedStreamInfo> LocalSenders::ForwardedStream(
    const LocalSender& sender) const {
  rtc::scoped_refptr<VideoTrackSourceInterface> source = VideoSourceOf(sender);
  return source ? context_->encoder_pool()->StreamInfo(source.get())
                : std::nullopt;
}

std::optional<NegotiatedCodec> LocalSenders::CodecToOffer(
    const LocalSender& sender,
    const std::string& tag) const {
  // Video uses the encoder factory's formats, or the forwarded stream when there is one; audio
  // always has an Opus codec.
  std::optional<NegotiatedCodec> codec =
      sender.video_kind()
          ? OfferedVideoCodec(SendFormats(), ForwardedStream(sender))
          : std::optional<NegotiatedCodec>(OfferedAudioCodec());
  if (!codec) {
    RTC_LOG(LS_WARNING) << tag << "No codec to offer for track "
                        << sender.sender->id();
  }
  return codec;
}

std::string LocalSenders::MsidStreamOf(const LocalSender& sender) const {
  const std::vector<std::string> stream_ids = sender.sender->stream_ids();
  // One stream id per track: under a common one, browsers delay video to keep
  // lip sync.
  std::string stream_id =
      stream_ids.empty() ? sender.sender->id() : stream_ids.front();
  // The count includes this sender itself, so only a second sender with the same first stream id
  // triggers the suffix. For example, audio and video tracks both under "s" become "s_audio" and
  // "s_video". Senders with no stream ids never count.
  if (std::count_if(senders_.begin(), senders_.end(),
                    [&](const LocalSender& s) {
                      return !s.sender->stream_ids().empty() &&
                             s.sender->stream_ids().front() == stream_id;
                    }) > 1) {
    stream_id +=
        "_" +
        std::string(cricket::MediaTypeToString(sender.sender->media_type()));
  }
  return stream_id;
}

bool LocalSenders::PrepareVideo(LocalSender& sender,
                                const SdpVideoFormat& format) {
  rtc::scoped_refptr<VideoTrackSourceInterface> source = VideoSourceOf(sender);
  if (!source)
    return false;
  // An encoder already held is kept, even if a different format is passed later.
  if (!sender.video) {
    sender.video =
        context_->encoder_pool()->Acquire(source, format, encoder_bitrates());
  }
  return sender.video != nullptr;
}

bool LocalSenders::PrepareToSend(LocalSender& sender) {
  rtc::scoped_refptr<MediaStreamTrackInterface> track = sender.sender->track();
  if (!track || !sender.codec)
    return false;
  if (sender.video_kind())
    return PrepareVideo(sender, sender.codec->VideoFormat());
  auto* audio_track = static_cast<AudioTrackInterface*>(track.get());
  sender.audio = context_->audio_streams()->Acquire(
      rtc::scoped_refptr<AudioSourceInterface>(audio_track->GetSource()));
  return sender.audio != nullptr;
}

void LocalSenders::Release(LocalSender& sender) {
  sender.video = nullptr;
  if (sender.audio) {
    // The output is removed before the stream reference is dropped, so it is not called again.
    sender.audio->RemoveOutput(sender.audio_output);
    sender.audio.reset();
  }
}

EncoderBitrates LocalSenders::encoder_bitrates() const {
  // Without bandwidth estimation the encoder aims at the start rate, within
  // [min, max]; below 30 kbps no video encoder gives a usable picture.
  constexpr int kFloorBps = 30'000;
  EncoderBitrates rates;
  if (bitrate_.start_bitrate_bps)
    rates.start_bps = std::max(*bitrate_.start_bitrate_bps, kFloorBps);
  if (bitrate_.min_bitrate_bps)
    rates.min_bps = std::max(*bitrate_.min_bitrate_bps, kFloorBps);
  if (bitrate_.max_bitrate_bps)
    rates.max_bps = std::max(*bitrate_.max_bitrate_bps, kFloorBps);
  // For example, start 500k, min 600k and max 400k give a start of 600k. The next line then raises
  // max to 600k, so min ≤ start ≤ max always holds.
  rates.start_bps = std::clamp(rates.start_bps, rates.min_bps,
                               std::max(rates.min_bps, rates.max_bps));
  rates.max_bps = std::max(rates.max_bps, rates.start_bps);
  return rates;
}

}  // namespace webrtc::internal
