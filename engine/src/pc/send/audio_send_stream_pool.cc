#include "pc/send/audio_send_stream_pool.h"

#include <utility>

namespace webrtc::internal {

std::shared_ptr<AudioSendStream> AudioSendStreamPool::Acquire(
    rtc::scoped_refptr<AudioSourceInterface> source) {
  if (!source)
    return nullptr;
  std::shared_ptr<AudioSendStream> stream;
  {
    MutexLock lock(&mutex_);
    // A live stream holds its source, so a key of an expired entry may have
    // been reused by a new source: such entries are only ever replaced.
    std::erase_if(streams_, [](const auto& entry) {
      return entry.second.expired();
    });
    std::weak_ptr<AudioSendStream>& entry = streams_[source.get()];
    stream = entry.lock();
    if (stream)
      return stream;
    rtc::Thread* const worker = worker_thread_;
    stream = std::shared_ptr<AudioSendStream>(
        new AudioSendStream(), [worker, source](AudioSendStream* ending) {
          worker->BlockingCall([&] { source->RemoveSink(ending); });
          delete ending;
        });
    entry = stream;
  }
  worker_thread_->BlockingCall([&] { source->AddSink(stream.get()); });
  return stream;
}

}  // namespace webrtc::internal
