#pragma once

// Interfaces of media sources, tracks and streams. The engine's peer connections implement
// the tracks and streams; the program implements sources.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/audio_options.h"
#include "api/video/recordable_encoded_frame.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_track_source_constraints.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Told when the object it watches changes.
class ObserverInterface {
 public:
  virtual void OnChanged() = 0;

 protected:
  virtual ~ObserverInterface() = default;
};

class NotifierInterface {
 public:
  virtual void RegisterObserver(ObserverInterface* observer) = 0;
  virtual void UnregisterObserver(ObserverInterface* observer) = 0;

  virtual ~NotifierInterface() = default;
};

// Base of audio and video sources.
class MediaSourceInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum SourceState { kInitializing, kLive, kEnded, kMuted };

  virtual SourceState state() const = 0;
  virtual bool remote() const = 0;

 protected:
  ~MediaSourceInterface() override = default;
};

// A track: audio or video, local or remote.
class MediaStreamTrackInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum TrackState { kLive, kEnded };

  static const char* const kAudioKind;  // "audio"
  static const char* const kVideoKind;  // "video"

  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual bool set_enabled(bool enable) = 0;
  virtual TrackState state() const = 0;

 protected:
  ~MediaStreamTrackInterface() override = default;
};

// A source of video frames for one or more video tracks.
class VideoTrackSourceInterface : public MediaSourceInterface,
                                  public rtc::VideoSourceInterface<VideoFrame> {
 public:
  struct Stats {
    int input_width = 0;
    int input_height = 0;
  };

  // True for screen content: the encoder then keeps resolution and drops frame rate.
  virtual bool is_screencast() const = 0;
  virtual std::optional<bool> needs_denoising() const = 0;
  // Fills stats and returns true when the source knows its input size.
  virtual bool GetStats(Stats* stats) = 0;

  virtual bool SupportsEncodedOutput() const = 0;
  virtual void GenerateKeyFrame() = 0;
  virtual void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) = 0;
  virtual void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) = 0;

  virtual void ProcessConstraints(const VideoTrackSourceConstraints& /*constraints*/) {}

 protected:
  ~VideoTrackSourceInterface() override = default;
};

class VideoTrackInterface : public MediaStreamTrackInterface,
                            public rtc::VideoSourceInterface<VideoFrame> {
 public:
  enum class ContentHint { kNone, kFluid, kDetailed, kText };

  // Remote tracks deliver decoded frames to their sinks on a media thread.
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* /*sink*/,
                       const rtc::VideoSinkWants& /*wants*/) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* /*sink*/) override {}

  virtual VideoTrackSourceInterface* GetSource() const = 0;

  virtual ContentHint content_hint() const { return ContentHint::kNone; }
  virtual void set_content_hint(ContentHint /*hint*/) {}

 protected:
  ~VideoTrackInterface() override = default;
};

// Receives audio from a source or a remote track, synchronously on the producer's thread:
// copy the data and return quickly; never call back into the producer.
class AudioTrackSinkInterface {
 public:
  // audio_data holds number_of_frames interleaved samples of number_of_channels channels.
  virtual void OnData(const void* /*audio_data*/, int /*bits_per_sample*/, int /*sample_rate*/,
                      size_t /*number_of_channels*/, size_t /*number_of_frames*/) {}

  virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                      size_t number_of_channels, size_t number_of_frames,
                      std::optional<int64_t> /*absolute_capture_timestamp_ms*/) {
    OnData(audio_data, bits_per_sample, sample_rate, number_of_channels, number_of_frames);
  }

  // The channel count the sink would like, or -1 for "whatever the source has".
  virtual int NumPreferredChannels() const { return -1; }

 protected:
  virtual ~AudioTrackSinkInterface() = default;
};

class AudioSourceInterface : public MediaSourceInterface {
 public:
  class AudioObserver {
   public:
    virtual void OnSetVolume(double volume) = 0;

   protected:
    virtual ~AudioObserver() = default;
  };

  // 0 (silent) to 10.
  virtual void SetVolume(double /*volume*/) {}

  virtual void RegisterAudioObserver(AudioObserver* /*observer*/) {}
  virtual void UnregisterAudioObserver(AudioObserver* /*observer*/) {}

  virtual void AddSink(AudioTrackSinkInterface* /*sink*/) {}
  virtual void RemoveSink(AudioTrackSinkInterface* /*sink*/) {}

  virtual const cricket::AudioOptions options() const { return cricket::AudioOptions(); }

 protected:
  ~AudioSourceInterface() override = default;
};

class AudioProcessorInterface : public rtc::RefCountInterface {
 protected:
  ~AudioProcessorInterface() override = default;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  virtual AudioSourceInterface* GetSource() const = 0;

  virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
  virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;

  // Level 0..32767 of the last audio; false when unknown.
  virtual bool GetSignalLevel(int* /*level*/) { return false; }
  virtual rtc::scoped_refptr<AudioProcessorInterface> GetAudioProcessor() { return nullptr; }

 protected:
  ~AudioTrackInterface() override = default;
};

using AudioTrackVector = std::vector<rtc::scoped_refptr<AudioTrackInterface>>;
using VideoTrackVector = std::vector<rtc::scoped_refptr<VideoTrackInterface>>;

// A group of tracks played in sync (an "msid" stream).
class MediaStreamInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  virtual std::string id() const = 0;

  virtual AudioTrackVector GetAudioTracks() = 0;
  virtual VideoTrackVector GetVideoTracks() = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) = 0;

  virtual bool AddTrack(rtc::scoped_refptr<AudioTrackInterface> track) = 0;
  virtual bool AddTrack(rtc::scoped_refptr<VideoTrackInterface> track) = 0;
  virtual bool RemoveTrack(rtc::scoped_refptr<AudioTrackInterface> track) = 0;
  virtual bool RemoveTrack(rtc::scoped_refptr<VideoTrackInterface> track) = 0;

 protected:
  ~MediaStreamInterface() override = default;
};

}  // namespace webrtc
