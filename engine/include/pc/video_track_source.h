#pragma once

#include <optional>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/sequence_checker.h"

namespace webrtc {

// Base of video track sources: keeps a state (kInitializing until SetState) and hands sink
// registration to the source that a subclass returns from source().
class VideoTrackSource : public Notifier<VideoTrackSourceInterface> {
 public:
  explicit VideoTrackSource(bool remote);

  void SetState(SourceState new_state);

  SourceState state() const override { return state_; }
  bool remote() const override { return remote_; }

  bool is_screencast() const override { return false; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }
  bool GetStats(Stats* /*stats*/) override { return false; }

  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;

  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* /*sink*/) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* /*sink*/) override {}

 protected:
  virtual rtc::VideoSourceInterface<VideoFrame>* source() = 0;

 private:
  SourceState state_ = kInitializing;
  const bool remote_;
};

}  // namespace webrtc
