/*
 * Holds the buffer-size limits of the device queries and the AudioTransport callback through which
 * a device hands over captured audio and asks for audio to play.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Byte sizes of the name and guid buffers that the AudioDeviceModule device-name queries fill.
static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxFileNameSize = 512;
static const int kAdmMaxGuidSize = 128;

// Receives recorded audio and supplies audio to play, on the device's thread.
class AudioTransport {
 public:
  // nSamples frames of nChannels interleaved samples of nBytesPerSample bytes.
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples,
                                          size_t nSamples,
                                          size_t nBytesPerSample,
                                          size_t nChannels,
                                          uint32_t samplesPerSec,
                                          uint32_t totalDelayMS,
                                          int32_t clockDrift,
                                          uint32_t currentMicLevel,
                                          bool keyPressed,
                                          uint32_t& newMicLevel) = 0;
  // audioSamples is an output buffer for nSamples frames laid out as in RecordedDataIsAvailable;
  // nSamplesOut carries back a count.
  virtual int32_t NeedMorePlayData(size_t nSamples,
                                   size_t nBytesPerSample,
                                   size_t nChannels,
                                   uint32_t samplesPerSec,
                                   void* audioSamples,
                                   size_t& nSamplesOut,
                                   int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;

 protected:
  // Protected, so a transport cannot be deleted through this interface.
  virtual ~AudioTransport() = default;
};

}  // namespace webrtc
