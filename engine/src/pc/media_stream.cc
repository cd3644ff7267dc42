/*
 * Keeps a stream's audio and video tracks in two vectors behind one mutex that every accessor
 * takes; lookups, additions and removals go through the three helper templates. Reads return
 * copies of the vectors, so callers can iterate them without the lock.
 */
#include "pc/media_stream.h"

#include <algorithm>

namespace webrtc::internal {
namespace {

template <typename Vector>
typename Vector::value_type Find(const Vector& tracks, const std::string& id) {
  // Linear search by track id; returns the first match, or null when none matches.
  auto it =
      std::find_if(tracks.begin(), tracks.end(),
                   [&id](const auto& track) { return track->id() == id; });
  return it == tracks.end() ? nullptr : *it;
}

template <typename Vector, typename Track>
bool Add(Vector& tracks, const Track& track) {
  // Null tracks and tracks whose id is already present are refused, so ids stay unique within each
  // kind.
  if (!track || Find(tracks, track->id()))
    return false;
  tracks.push_back(track);
  return true;
}

template <typename Vector, typename Track>
bool Remove(Vector& tracks, const Track& track) {
  // Removal matches the pointer, not the id, so a different track object with the same id is not
  // removed and false is returned.
  auto it = std::find(tracks.begin(), tracks.end(), track);
  if (it == tracks.end())
    return false;
  tracks.erase(it);
  return true;
}

}  // namespace

AudioTrackVector MediaStream::GetAudioTracks() {
  MutexLock lock(&mutex_);
  return audio_tracks_;
}

VideoTrackVector MediaStream::GetVideoTracks() {
  MutexLock lock(&mutex_);
  return video_tracks_;
}

rtc::scoped_refptr<AudioTrackInterface> MediaStream::FindAudioTrack(
    const std::string& track_id) {
  MutexLock lock(&mutex_);
  return Find(audio_tracks_, track_id);
}

rtc::scoped_refptr<VideoTrackInterface> MediaStream::FindVideoTrack(
    const std::string& track_id) {
  MutexLock lock(&mutex_);
  return Find(video_tracks_, track_id);
}

bool MediaStream::AddTrack(rtc::scoped_refptr<AudioTrackInterface> track) {
  MutexLock lock(&mutex_);
  return Add(audio_tracks_, track);
}

bool MediaStream::AddTrack(rtc::scoped_refptr<VideoTrackInterface> track) {
  MutexLock lock(&mutex_);
  return Add(video_tracks_, track);
}

bool MediaStream::RemoveTrack(rtc::scoped_refptr<AudioTrackInterface> track) {
  MutexLock lock(&mutex_);
  return Remove(audio_tracks_, track);
}

bool MediaStream::RemoveTrack(rtc::scoped_refptr<VideoTrackInterface> track) {
  MutexLock lock(&mutex_);
  return Remove(video_tracks_, track);
}

}  // namespace webrtc::internal
