/*
 * Captures one PulseAudio source as 48 kHz stereo signed 16-bit little-endian PCM through a record
 * stream on the connection's main loop, and cuts what arrives into 10 ms blocks of 480 frames for
 * the callback. Start builds the recorder and connects the stream under the connection's lock.
 * Reads then run in OnReadable on the main-loop thread, which holds that lock already. The
 * connection must outlive the recorder, whose destructor takes the lock to detach the callbacks
 * and release the stream.
 */
#include "modules/audio_device/linux/pulse_recorder.h"

#include "rtc_base/logging.h"

namespace webrtc::internal {

PulseRecorder::PulseRecorder(PulseConnection& connection,
                             BlockCallback on_block)
    : connection_(connection), on_block_(std::move(on_block)) {}

std::unique_ptr<PulseRecorder> PulseRecorder::Start(
    PulseConnection& connection,
    const std::string& source_name,
    BlockCallback on_block) {
  std::unique_ptr<PulseRecorder> recorder(
      new PulseRecorder(connection, std::move(on_block)));
  if (!recorder->Connect(source_name))
    return nullptr;
  return recorder;
}

// fragsize asks for 480 × 2 × 2 = 1920 bytes, one 10 ms block, per read; the other fields at -1
// leave the server's defaults.
bool PulseRecorder::Connect(const std::string& source_name) {
  PulseConnection::Lock lock(connection_);
  if (!connection_.AliveLocked())
    return false;
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, kChannels};
  stream_ = pa_stream_new(connection_.context(), "capture", &spec, nullptr);
  if (!stream_)
    return false;
  pa_stream_set_state_callback(
      stream_,
      [](pa_stream*, void* mainloop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop),
                                    0);
      },
      connection_.mainloop());
  pa_stream_set_read_callback(stream_, OnReadable, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize =
      static_cast<uint32_t>(kFramesPer10Ms * kChannels * sizeof(int16_t));
  // An empty name passes null, so the server picks its default source.
  if (pa_stream_connect_record(
          stream_, source_name.empty() ? nullptr : source_name.c_str(),
          &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    return false;
  }
  // On a failed stream or dead context this returns false; the half-made stream is released by the
  // destructor when Start drops the recorder.
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY)
      return true;
    if (!PA_STREAM_IS_GOOD(state) || !connection_.AliveLocked()) {
      RTC_LOG(LS_WARNING) << "PulseAudio: recording does not start: "
                          << pa_strerror(pa_context_errno(connection_.context()));
      return false;
    }
    pa_threaded_mainloop_wait(connection_.mainloop());
  }
}

// The read callback is cleared first so no Read runs on this object afterwards; disconnect is only
// called on a stream still in a good state.
PulseRecorder::~PulseRecorder() {
  PulseConnection::Lock lock(connection_);
  if (!stream_)
    return;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
    pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseRecorder::OnReadable(pa_stream*, size_t, void* userdata) {
  static_cast<PulseRecorder*>(userdata)->Read();
}

// Drains every fragment available: peek, append whole samples, drop, then hand on each complete
// block of 960 samples and keep the remainder. E.g. 2500 pending samples give two blocks (1920
// samples) and leave 580 for the next read. A failed peek or zero bytes ends the drain.
void PulseRecorder::Read() {
  const size_t block_samples = kFramesPer10Ms * kChannels;
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
      return;
    // A hole (no data) is dropped; whole samples only.
    if (data) {
      const auto* samples = static_cast<const int16_t*>(data);
      pending_.insert(pending_.end(), samples,
                      samples + bytes / sizeof(int16_t));
    }
    pa_stream_drop(stream_);
    size_t offset = 0;
    while (pending_.size() - offset >= block_samples) {
      on_block_(pending_.data() + offset, kFramesPer10Ms);
      offset += block_samples;
    }
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

}  // namespace webrtc::internal
