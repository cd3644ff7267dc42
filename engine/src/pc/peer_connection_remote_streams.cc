// The remote streams and tracks of PeerConnection, as the remote description
// names them, with the receivers that hold them.

#include <set>

#include "api/sequence_checker.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {

// Runs through each media section the peer sends on. For each one it makes the section's track if
// none exists yet (once per m-line index, kept across descriptions), adds the track to the stream
// its msid names, and points a receiver at it. It then drops streams this description no longer
// names and announces the new ones. Removals are reported before additions.
void PeerConnection::UpdateRemoteStreams(const SdpDocument& remote) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  std::vector<rtc::scoped_refptr<MediaStream>> added;
  std::set<std::string> present;
  for (size_t index = 0; index < remote.media.size(); ++index) {
    const SdpMediaSection& section = remote.media[index];
    const cricket::MediaType type = MediaTypeOf(section);
    // Unsupported, rejected and non-sending sections get no track and no receiver update; a track
    // made for them earlier stays in remote_tracks_.
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected() ||
        !PeerSends(section.Direction())) {
      continue;
    }
    const int mline = static_cast<int>(index);
    const std::optional<std::pair<std::string, std::string>> msid =
        section.Msid();
    // Taking a reference makes an empty map entry, which the assignment below fills in.
    rtc::scoped_refptr<MediaStreamTrackInterface>& track =
        remote_tracks_[mline];
    if (!track) {
      // For example, a video section at index 1 with no msid track id gets the track id
      // "remote_video1".
      const std::string track_id =
          msid && !msid->second.empty()
              ? msid->second
              : "remote_" + section.media + std::to_string(mline);
      if (type == cricket::MEDIA_TYPE_VIDEO) {
        rtc::scoped_refptr<RemoteVideoSource> source(
            new rtc::RefCountedObject<RemoteVideoSource>());
        path_->ReceiveVideo(mline, source);
        track = rtc::scoped_refptr<MediaStreamTrackInterface>(
            new rtc::RefCountedObject<VideoTrack>(track_id, source));
      } else {
        rtc::scoped_refptr<FanOutAudioSource> source(
            new rtc::RefCountedObject<FanOutAudioSource>(true));
        path_->ReceiveAudio(mline, source);
        track = rtc::scoped_refptr<MediaStreamTrackInterface>(
            new rtc::RefCountedObject<AudioTrack>(track_id, source));
      }
    }
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams;
    if (msid) {
      // Sections that share a stream id put their tracks into one stream; only streams made during
      // this call go into `added`.
      rtc::scoped_refptr<MediaStream>& stream = remote_streams_[msid->first];
      if (!stream) {
        stream = rtc::scoped_refptr<MediaStream>(
            new rtc::RefCountedObject<MediaStream>(msid->first));
        added.push_back(stream);
      }
      if (type == cricket::MEDIA_TYPE_VIDEO) {
        stream->AddTrack(rtc::scoped_refptr<VideoTrackInterface>(
            static_cast<VideoTrackInterface*>(track.get())));
      } else {
        stream->AddTrack(rtc::scoped_refptr<AudioTrackInterface>(
            static_cast<AudioTrackInterface*>(track.get())));
      }
      streams.emplace_back(stream);
      present.insert(msid->first);
    }
    // The receiver of the sender sharing this section, else one of its own.
    rtc::scoped_refptr<RtpReceiver> receiver;
    // Receivers are paired with senders by index. When several senders share this m-line the last
    // one wins; a sender with no receiver at its index leaves this one unset.
    for (size_t s = 0; s < senders_.all().size(); ++s) {
      if (senders_.all()[s].mline == mline && s < receivers_.size())
        receiver = receivers_[s];
    }
    if (!receiver) {
      receiver = rtc::scoped_refptr<RtpReceiver>(
          new rtc::RefCountedObject<RtpReceiver>(type));
      receivers_.push_back(receiver);
    }
    receiver->SetRemote(track, streams);
  }
  for (auto it = remote_streams_.begin(); it != remote_streams_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    rtc::scoped_refptr<MediaStream> removed = it->second;
    it = remote_streams_.erase(it);
    if (observer_)
      observer_->OnRemoveStream(removed);
  }
  for (const auto& stream : added) {
    // The observer may close the connection from inside OnAddStream; the loop then stops, so no
    // more callbacks follow Close().
    if (closed_ || !observer_)
      break;
    RTC_LOG(LS_INFO) << tag_ << "Remote stream " << stream->id();
    observer_->OnAddStream(stream);
  }
}

}  // namespace webrtc::internal
