#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "api/video_codecs/video_decoder_factory.h"
#include "pc/video_track_source.h"
#include "rtc_base/ref_count.h"

// Makes one capturer the source of the media library's video tracks: it owns the capturer,
// always reports the live state, answers the statistics query with the capturer's configured
// size and hands sink registration to it.
//
// T is an rtc::VideoSourceInterface<webrtc::VideoFrame> (or has one as a base) that accepts sinks
// at any time, whose width() and height() give the input size to report, and whose destructor
// stops all of its threads.
template <class T>
class TrackSource : public webrtc::VideoTrackSource {
 public:
  // Capturers that may fail to start: T::Create returns null then, and so does this.
  static rtc::scoped_refptr<TrackSource> Create(
      const std::string& videourl,
      const std::map<std::string, std::string>& opts) requires requires {
    T::Create(videourl, opts);
  }
  {
    std::unique_ptr<T> capturer = T::Create(videourl, opts);
    if (!capturer) return nullptr;
    return Wrap(std::move(capturer));
  }

  // Capturers that start their own threads in their constructor and never fail to be made.
  static rtc::scoped_refptr<TrackSource> Create(
      const std::string&videourl, const std::map<std::string, std::string>&opts,
      std::unique_ptr<webrtc::VideoDecoderFactory>&videoDecoderFactory) requires
      std::is_constructible_v < T,
      const std::string &, const std::map<std::string, std::string>
  &, std::unique_ptr<webrtc::VideoDecoderFactory>& > {
    return Wrap(std::make_unique<T>(videourl, opts, videoDecoderFactory));
  }

  SourceState state() const override { return kLive; }

  bool GetStats(Stats* stats) override {
    if (!m_capturer) return false;
    stats->input_width = m_capturer->width();
    stats->input_height = m_capturer->height();
    return true;
  }

 protected:
  explicit TrackSource(std::unique_ptr<T> capturer)
      : webrtc::VideoTrackSource(/*remote=*/false), m_capturer(std::move(capturer)) {}

  rtc::VideoSourceInterface<webrtc::VideoFrame>* source() override { return m_capturer.get(); }

 private:
  // If the wrapper cannot be built, the capturer is destroyed before the failure goes on.
  static rtc::scoped_refptr<TrackSource> Wrap(std::unique_ptr<T> capturer) {
    return rtc::scoped_refptr<TrackSource>(
        new rtc::RefCountedObject<TrackSource>(std::move(capturer)));
  }

  const std::unique_ptr<T> m_capturer;
};
