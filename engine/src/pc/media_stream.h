#pragma once

#include <string>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// A group of tracks under one stream id (the "msid" stream of a remote peer, or
// a local one). Thread-safe: made on the signaling thread, read by the program
// on any thread.
class MediaStream : public Notifier<MediaStreamInterface> {
 public:
  explicit MediaStream(std::string id) : id_(std::move(id)) {}

  std::string id() const override { return id_; }
  AudioTrackVector GetAudioTracks() override;
  VideoTrackVector GetVideoTracks() override;
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(
      const std::string& track_id) override;
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(
      const std::string& track_id) override;
  bool AddTrack(rtc::scoped_refptr<AudioTrackInterface> track) override;
  bool AddTrack(rtc::scoped_refptr<VideoTrackInterface> track) override;
  bool RemoveTrack(rtc::scoped_refptr<AudioTrackInterface> track) override;
  bool RemoveTrack(rtc::scoped_refptr<VideoTrackInterface> track) override;

 private:
  const std::string id_;
  mutable Mutex mutex_;
  AudioTrackVector audio_tracks_ RTC_GUARDED_BY(mutex_);
  VideoTrackVector video_tracks_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
