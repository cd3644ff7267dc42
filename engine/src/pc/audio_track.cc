/*
 * Implements the fan-out source: a mutex-guarded list of sink pointers. Deliver walks the list in
 * insertion order and passes each block of audio to every sink unchanged.
 */
#include "pc/audio_track.h"

#include <algorithm>

namespace webrtc::internal {

void FanOutAudioSource::Deliver(const void* audio_data,
                                int bits_per_sample,
                                int sample_rate,
                                size_t number_of_channels,
                                size_t number_of_frames) {
  // Held while calling: RemoveSink() returning means the sink is no longer
  // called.
  MutexLock lock(&mutex_);
  for (AudioTrackSinkInterface* sink : sinks_) {
    sink->OnData(audio_data, bits_per_sample, sample_rate, number_of_channels,
                 number_of_frames);
  }
}

bool FanOutAudioSource::HasSinks() const {
  MutexLock lock(&mutex_);
  return !sinks_.empty();
}

void FanOutAudioSource::AddSink(AudioTrackSinkInterface* sink) {
  MutexLock lock(&mutex_);
  // Adding a sink that is already present does nothing, so each sink gets every block once.
  // RemoveSink erases it however it was added.
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
    sinks_.push_back(sink);
}

void FanOutAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
  MutexLock lock(&mutex_);
  std::erase(sinks_, sink);
}

}  // namespace webrtc::internal
