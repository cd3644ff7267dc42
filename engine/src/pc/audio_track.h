#pragma once

#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// An audio track around a source; sinks added to the track go to the source.
class AudioTrack : public Notifier<AudioTrackInterface> {
 public:
  AudioTrack(std::string id, rtc::scoped_refptr<AudioSourceInterface> source)
      : id_(std::move(id)), source_(std::move(source)) {}

  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  bool set_enabled(bool enable) override {
    enabled_ = enable;
    return true;
  }
  TrackState state() const override { return kLive; }
  AudioSourceInterface* GetSource() const override { return source_.get(); }
  void AddSink(AudioTrackSinkInterface* sink) override {
    if (source_)
      source_->AddSink(sink);
  }
  void RemoveSink(AudioTrackSinkInterface* sink) override {
    if (source_)
      source_->RemoveSink(sink);
  }

 private:
  const std::string id_;
  const rtc::scoped_refptr<AudioSourceInterface> source_;
  bool enabled_ = true;
};

// A source that fans audio out to its sinks: remote audio (decoded on a
// streaming thread) and audio recorded by the audio device module.
class FanOutAudioSource : public Notifier<AudioSourceInterface> {
 public:
  explicit FanOutAudioSource(bool remote) : remote_(remote) {}

  void Deliver(const void* audio_data,
               int bits_per_sample,
               int sample_rate,
               size_t number_of_channels,
               size_t number_of_frames);
  bool HasSinks() const;

  SourceState state() const override { return kLive; }
  bool remote() const override { return remote_; }
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;

 private:
  const bool remote_;
  mutable Mutex mutex_;
  std::vector<AudioTrackSinkInterface*> sinks_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
