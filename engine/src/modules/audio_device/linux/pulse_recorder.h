#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_device/linux/pulse_connection.h"

namespace webrtc::internal {

// Records one PulseAudio source as 16-bit interleaved PCM and hands it on in
// blocks of 10 ms, on the connection's main-loop thread.
class PulseRecorder {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint8_t kChannels = 2;
  static constexpr size_t kFramesPer10Ms = kSampleRate / 100;

  // (interleaved samples, frames) of one 10 ms block.
  using BlockCallback = std::function<void(const int16_t*, size_t)>;

  // Starts recording from the named source ("" for the server's default one);
  // null when the stream does not start.
  static std::unique_ptr<PulseRecorder> Start(PulseConnection& connection,
                                              const std::string& source_name,
                                              BlockCallback on_block);
  ~PulseRecorder();

  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

 private:
  PulseRecorder(PulseConnection& connection, BlockCallback on_block);
  bool Connect(const std::string& source_name);
  static void OnReadable(pa_stream* stream, size_t length, void* userdata);
  void Read();

  PulseConnection& connection_;
  const BlockCallback on_block_;
  pa_stream* stream_ = nullptr;
  std::vector<int16_t> pending_;
};

}  // namespace webrtc::internal
