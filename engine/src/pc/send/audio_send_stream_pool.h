#pragma once

#include <map>
#include <memory>

#include "api/media_stream_interface.h"
#include "pc/send/audio_send_stream.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// The audio streams of one factory, one per source: a source's audio is
// resampled and encoded once however many connections send it, each of them
// an output of the shared stream.
class AudioSendStreamPool {
 public:
  explicit AudioSendStreamPool(rtc::Thread* worker_thread)
      : worker_thread_(worker_thread) {}

  // The stream of `source`: made, and added to the source's sinks on the
  // worker thread, on first use; taken off them and destroyed when the last
  // holder lets it go. Null for a null source.
  std::shared_ptr<AudioSendStream> Acquire(
      rtc::scoped_refptr<AudioSourceInterface> source);

 private:
  rtc::Thread* const worker_thread_;
  Mutex mutex_;
  std::map<const AudioSourceInterface*, std::weak_ptr<AudioSendStream>>
      streams_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
