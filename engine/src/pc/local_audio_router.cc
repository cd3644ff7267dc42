/*
 * Routes what the audio device module records to the sources this router creates, and turns the
 * module's recording on or off as those sources gain and lose sinks. The router registers itself
 * as the module's audio callback when built and unregisters when destroyed. Each Source holds a
 * reference to the router and takes itself off the router's list when freed. Every sink change or
 * removal calls UpdateRecording, which decides under the mutex whether recording is wanted and
 * posts the start or stop to the worker thread. Play-out requests are answered with silence.
 */
#include "pc/local_audio_router.h"

#include <algorithm>
#include <cstring>

#include "rtc_base/logging.h"

namespace webrtc::internal {

// A fan-out source that reports every change to its sink set back to the router, so recording
// follows whether any source has a sink.
class LocalAudioRouter::Source : public FanOutAudioSource {
 public:
  explicit Source(rtc::scoped_refptr<LocalAudioRouter> router)
      : FanOutAudioSource(false), router_(std::move(router)) {}
  // Taking the source off the list before it is freed keeps the recording callback from delivering
  // into it; Remove then checks again whether recording is still wanted.
  ~Source() override { router_->Remove(this); }

  void AddSink(AudioTrackSinkInterface* sink) override {
    FanOutAudioSource::AddSink(sink);
    // Checked after the base call, so HasSinks already counts the new sink.
    router_->UpdateRecording();
  }
  void RemoveSink(AudioTrackSinkInterface* sink) override {
    FanOutAudioSource::RemoveSink(sink);
    router_->UpdateRecording();
  }

 private:
  const rtc::scoped_refptr<LocalAudioRouter> router_;
};

LocalAudioRouter::LocalAudioRouter(rtc::scoped_refptr<AudioDeviceModule> adm,
                                   rtc::Thread* worker_thread)
    : adm_(std::move(adm)), worker_thread_(worker_thread) {
  if (adm_)
    adm_->RegisterAudioCallback(this);
}

LocalAudioRouter::~LocalAudioRouter() {
  if (adm_)
    adm_->RegisterAudioCallback(nullptr);
}

rtc::scoped_refptr<AudioSourceInterface> LocalAudioRouter::CreateSource() {
  // The source holds a reference to the router, so the router lives at least as long as every
  // source it made, while the router keeps only raw pointers to them.
  auto* source = new rtc::RefCountedObject<Source>(
      rtc::scoped_refptr<LocalAudioRouter>(this));
  MutexLock lock(&mutex_);
  sources_.push_back(source);
  return rtc::scoped_refptr<AudioSourceInterface>(source);
}

void LocalAudioRouter::Remove(Source* source) {
  {
    MutexLock lock(&mutex_);
    std::erase(sources_, source);
  }
  UpdateRecording();
}

void LocalAudioRouter::UpdateRecording() {
  bool wanted = false;
  {
    MutexLock lock(&mutex_);
    wanted =
        std::any_of(sources_.begin(), sources_.end(),
                    [](const Source* source) { return source->HasSinks(); });
  }
  if (!adm_)
    return;
  // The task captures its own reference to the module, not the router, so it stays valid if the
  // router is gone before it runs. The Recording() checks make repeated posts of the same wanted
  // state harmless.
  worker_thread_->PostTask([adm = adm_, wanted] {
    if (wanted && adm->Initialized() && !adm->Recording()) {
      // StartRecording is tried only after InitRecording returns 0; a failure is not logged and
      // leaves recording off until the next sink change.
      if (adm->InitRecording() == 0 && adm->StartRecording() == 0) {
        RTC_LOG(LS_INFO) << "Audio device recording started";
      }
    } else if (!wanted && adm->Recording()) {
      adm->StopRecording();
      RTC_LOG(LS_INFO) << "Audio device recording stopped";
    }
  });
}

int32_t LocalAudioRouter::RecordedDataIsAvailable(const void* audio_samples,
                                                  size_t samples_per_channel,
                                                  size_t bytes_per_sample,
                                                  size_t channels,
                                                  uint32_t samples_per_second,
                                                  uint32_t,
                                                  int32_t,
                                                  uint32_t,
                                                  bool,
                                                  uint32_t& new_mic_level) {
  new_mic_level = 0;
  // Only 16-bit interleaved audio is delivered: bytes_per_sample covers one frame of all channels,
  // so mono must give 2 and stereo 4. Anything else, or zero channels, is dropped and 0 is still
  // returned.
  if (channels == 0 || bytes_per_sample != 2 * channels)
    return 0;
  // Held across delivery so no source can be removed and freed in the middle of the loop.
  MutexLock lock(&mutex_);
  for (Source* source : sources_) {
    source->Deliver(audio_samples, 16, static_cast<int>(samples_per_second),
                    channels, samples_per_channel);
  }
  return 0;
}

int32_t LocalAudioRouter::NeedMorePlayData(size_t samples_per_channel,
                                           size_t bytes_per_sample,
                                           size_t,
                                           uint32_t,
                                           void* audio_samples,
                                           size_t& samples_out,
                                           int64_t* elapsed_time_ms,
                                           int64_t* ntp_time_ms) {
  // Remote audio is not played out.
  std::memset(audio_samples, 0, samples_per_channel * bytes_per_sample);
  samples_out = samples_per_channel;
  if (elapsed_time_ms)
    *elapsed_time_ms = -1;
  if (ntp_time_ms)
    *ntp_time_ms = -1;
  return 0;
}

}  // namespace webrtc::internal
