/*
 * Two video objects built on Notifier. VideoTrack is a local track that passes every sink
 * registration straight to the source it wraps. RemoteVideoSource is fed through OnFrame and fans
 * each frame out to its registered sinks through a VideoBroadcaster. A VideoTrack can wrap a
 * RemoteVideoSource, so a frame pushed into the source reaches every sink added on the track.
 */
#pragma once

#include <string>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "media/base/video_broadcaster.h"

namespace webrtc::internal {

// A video track around a source; sinks added to the track go to the source.
class VideoTrack : public Notifier<VideoTrackInterface> {
 public:
  VideoTrack(std::string id,
             rtc::scoped_refptr<VideoTrackSourceInterface> source)
      : id_(std::move(id)), source_(std::move(source)) {}

  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  // Only records the flag that enabled() returns. Sinks keep their registration, no observer is
  // notified, and the call always reports success.
  bool set_enabled(bool enable) override {
    enabled_ = enable;
    return true;
  }
  // Both the track and the remote source always report live; nothing here moves them to ended.
  TrackState state() const override { return kLive; }
  VideoTrackSourceInterface* GetSource() const override {
    return source_.get();
  }
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    source_->AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    source_->RemoveSink(sink);
  }

 private:
  const std::string id_;
  const rtc::scoped_refptr<VideoTrackSourceInterface> source_;
  bool enabled_ = true;
};

// The source of a remote video track: decoded frames are fanned out to its
// sinks on the receive stream's decoder thread.
class RemoteVideoSource : public Notifier<VideoTrackSourceInterface> {
 public:
  // The broadcaster hands the frame to each registered sink on the calling thread.
  void OnFrame(const VideoFrame& frame) { broadcaster_.OnFrame(frame); }

  SourceState state() const override { return kLive; }
  bool remote() const override { return true; }
  bool is_screencast() const override { return false; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }
  // This source has no statistics and no encoded-frame path: GetStats reports failure, encoded
  // sinks are ignored and key frame requests do nothing.
  bool GetStats(Stats*) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    broadcaster_.RemoveSink(sink);
  }

 private:
  rtc::VideoBroadcaster broadcaster_;
};

}  // namespace webrtc::internal
