#pragma once

#include <map>
#include <memory>
#include <vector>

#include <gst/gst.h>

#include "api/video_codecs/video_decoder_factory.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// The receive side of one peer connection: for each media stream the peer
// sends, webrtcbin adds a pad; its branch depayloads, decodes (video with the
// engine's decoder factory, on a decoder thread of its own; audio with libopus)
// and delivers to the remote track's source. The targets are set on the
// signaling thread; branches are built on the streaming thread that reports the
// pad. Destroy only after the pipeline has stopped.
class ReceiveStreams {
 public:
  explicit ReceiveStreams(VideoDecoderFactory* decoder_factory);
  ~ReceiveStreams();
  ReceiveStreams(const ReceiveStreams&) = delete;
  ReceiveStreams& operator=(const ReceiveStreams&) = delete;

  void SetVideoTarget(int mline, rtc::scoped_refptr<RemoteVideoSource> source);
  void SetAudioTarget(int mline, rtc::scoped_refptr<FanOutAudioSource> source);
  void OnIncomingStream(GstElement* pipeline, GstPad* pad);

  class Receiver {
   public:
    virtual ~Receiver() = default;
  };

 private:
  VideoDecoderFactory* const decoder_factory_;
  Mutex mutex_;
  std::map<int, rtc::scoped_refptr<RemoteVideoSource>> video_targets_
      RTC_GUARDED_BY(mutex_);
  std::map<int, rtc::scoped_refptr<FanOutAudioSource>> audio_targets_
      RTC_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Receiver>> receivers_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
