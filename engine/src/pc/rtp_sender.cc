/*
 * Maps media types to their lowercase names and implements the sender and receiver objects. The
 * receiver's streams and the track of each object sit behind a mutex. Every accessor takes that
 * lock and returns its own reference, so a caller keeps the track alive even after ClearTrack or
 * SetRemote has replaced it.
 */
#include "pc/rtp_sender.h"

namespace cricket {

const char* MediaTypeToString(MediaType type) {
  switch (type) {
    case MEDIA_TYPE_AUDIO:
      return "audio";
    case MEDIA_TYPE_VIDEO:
      return "video";
    case MEDIA_TYPE_DATA:
      return "data";
    case MEDIA_TYPE_UNSUPPORTED:
      return "unsupported";
  }
  // Reached only for a value outside the enumerators, and then yields an empty string.
  return "";
}

}  // namespace cricket

namespace webrtc::internal {

RtpSender::RtpSender(rtc::scoped_refptr<MediaStreamTrackInterface> track,
                     std::vector<std::string> stream_ids,
                     std::string id)
    : media_type_(track->kind() == MediaStreamTrackInterface::kVideoKind
                      ? cricket::MEDIA_TYPE_VIDEO
                      : cricket::MEDIA_TYPE_AUDIO),
      stream_ids_(std::move(stream_ids)),
      id_(std::move(id)),
      track_(std::move(track)) {}

rtc::scoped_refptr<MediaStreamTrackInterface> RtpSender::track() const {
  MutexLock lock(&mutex_);
  return track_;
}

void RtpSender::ClearTrack() {
  MutexLock lock(&mutex_);
  track_ = nullptr;
}

void RtpReceiver::SetRemote(
    rtc::scoped_refptr<MediaStreamTrackInterface> track,
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams) {
  // Track and streams are replaced under one lock, so a reader never sees the new track paired
  // with the old streams.
  MutexLock lock(&mutex_);
  track_ = std::move(track);
  streams_ = std::move(streams);
}

rtc::scoped_refptr<MediaStreamTrackInterface> RtpReceiver::track() const {
  MutexLock lock(&mutex_);
  return track_;
}

std::vector<std::string> RtpReceiver::stream_ids() const {
  MutexLock lock(&mutex_);
  std::vector<std::string> ids;
  // Ids are read from the streams on each call, so they follow the latest SetRemote.
  for (const auto& stream : streams_)
    ids.push_back(stream->id());
  return ids;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> RtpReceiver::streams()
    const {
  MutexLock lock(&mutex_);
  return streams_;
}

std::string RtpReceiver::id() const {
  MutexLock lock(&mutex_);
  // The receiver's id is its current track's id. It is empty before SetRemote and after a null
  // track is set.
  return track_ ? track_->id() : std::string();
}

}  // namespace webrtc::internal
