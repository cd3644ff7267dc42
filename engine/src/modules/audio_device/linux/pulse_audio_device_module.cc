/*
 * Records from PulseAudio through a PulseConnection opened by Init and a PulseRecorder created by
 * StartRecording, forwarding each block to the registered AudioTransport. Device lists come fresh
 * from the connection on each query, with an extra entry 0 for the default ahead of the listed
 * sinks or sources. api_mutex_ guards the connection, the recorder and the settings, while
 * callback_mutex_ alone guards the transport pointer, so DeliverBlock never needs api_mutex_.
 * Without a connection, every count, name and device query fails.
 */
#include "modules/audio_device/linux/pulse_audio_device_module.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

void CopyName(const std::string& text, char* out) {
  std::snprintf(out, kAdmMaxDeviceNameSize, "%s", text.c_str());
}

}  // namespace

PulseAudioDeviceModule::~PulseAudioDeviceModule() {
  // Terminate drops the recorder, whose callback captures this, before the module is destroyed.
  Terminate();
}

int32_t PulseAudioDeviceModule::ActiveAudioLayer(
    AudioLayer* audio_layer) const {
  if (audio_layer)
    *audio_layer = kLinuxPulseAudio;
  return 0;
}

int32_t PulseAudioDeviceModule::RegisterAudioCallback(
    AudioTransport* audio_callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  audio_callback_ = audio_callback;
  return 0;
}

int32_t PulseAudioDeviceModule::Init() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (initialized_.load())
    return 0;
  // Returns -1 when no connection can be opened. A second Init after a success returns 0 at once.
  connection_ = PulseConnection::Open("media server");
  if (!connection_)
    return -1;
  initialized_.store(true);
  return 0;
}

int32_t PulseAudioDeviceModule::Terminate() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  // The recorder is dropped before the connection it was started on.
  recorder_.reset();
  recording_.store(false);
  recording_initialized_ = false;
  connection_.reset();
  initialized_.store(false);
  return 0;
}

std::optional<PulseDeviceList> PulseAudioDeviceModule::ListLocked(
    bool recording) {
  if (!connection_)
    return std::nullopt;
  return recording ? connection_->ListSources() : connection_->ListSinks();
}

int16_t PulseAudioDeviceModule::CountLocked(bool recording) {
  const std::optional<PulseDeviceList> list = ListLocked(recording);
  if (!list)
    return -1;
  // One more than the listed devices, for the default entry: 3 sources give 4.
  const size_t count = list->devices.size() + 1;
  return static_cast<int16_t>(std::min<size_t>(
      count, static_cast<size_t>(std::numeric_limits<int16_t>::max())));
}

int32_t PulseAudioDeviceModule::NameLocked(bool recording,
                                           uint16_t index,
                                           char name[kAdmMaxDeviceNameSize],
                                           char guid[kAdmMaxGuidSize]) {
  const std::optional<PulseDeviceList> list = ListLocked(recording);
  // Valid indices run from 0 to the list size inclusive, since entry 0 is the default.
  if (!list || index > list->devices.size() || !name)
    return -1;
  // Index 0 shows the default's description behind a "default: " prefix; index i shows devices[i -
  // 1].
  if (index == 0)
    CopyName("default: " + list->default_description, name);
  else
    CopyName(list->devices[index - 1].description, name);
  // No device identifier is given; guid is emptied.
  if (guid)
    guid[0] = '\0';
  return 0;
}

int16_t PulseAudioDeviceModule::PlayoutDevices() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  return CountLocked(false);
}

int16_t PulseAudioDeviceModule::RecordingDevices() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  return CountLocked(true);
}

int32_t PulseAudioDeviceModule::PlayoutDeviceName(
    uint16_t index,
    char name[kAdmMaxDeviceNameSize],
    char guid[kAdmMaxGuidSize]) {
  std::lock_guard<std::mutex> lock(api_mutex_);
  return NameLocked(false, index, name, guid);
}

int32_t PulseAudioDeviceModule::RecordingDeviceName(
    uint16_t index,
    char name[kAdmMaxDeviceNameSize],
    char guid[kAdmMaxGuidSize]) {
  std::lock_guard<std::mutex> lock(api_mutex_);
  return NameLocked(true, index, name, guid);
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
  std::lock_guard<std::mutex> lock(api_mutex_);
  const std::optional<PulseDeviceList> list = ListLocked(false);
  // Only the index is checked; no playout device is stored.
  return list && index <= list->devices.size() ? 0 : -1;
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (recording_.load()) {
    RTC_LOG(LS_WARNING) << "Recording device cannot change while recording";
    return -1;
  }
  const std::optional<PulseDeviceList> list = ListLocked(true);
  if (!list || index > list->devices.size())
    return -1;
  // Index 0 stores an empty source name, and any other index stores the name of devices[index -
  // 1]. The value is used at the next StartRecording.
  recording_source_ = index == 0 ? std::string() : list->devices[index - 1].name;
  return 0;
}

int32_t PulseAudioDeviceModule::InitRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (!initialized_.load())
    return -1;
  recording_initialized_ = true;
  return 0;
}

bool PulseAudioDeviceModule::RecordingIsInitialized() const {
  return recording_initialized_;
}

int32_t PulseAudioDeviceModule::StartRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  // Needs both InitRecording and a live connection.
  if (!recording_initialized_ || !connection_)
    return -1;
  // If a recorder already exists, this returns success without starting a second one.
  if (recorder_)
    return 0;
  recorder_ = PulseRecorder::Start(
      *connection_, recording_source_,
      [this](const int16_t* samples, size_t frames) {
        // The callback captures this. recorder_ is reset in StopRecording, in Terminate and,
        // through it, in the destructor, before this goes away.
        DeliverBlock(samples, frames);
      });
  // On failure recording_ stays false and recording_initialized_ stays set, so a retry needs no
  // new InitRecording.
  if (!recorder_)
    return -1;
  recording_.store(true);
  return 0;
}

int32_t PulseAudioDeviceModule::StopRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  // Resetting recorder_ ends delivery, and recording must be initialised again before the next
  // start.
  recorder_.reset();
  recording_.store(false);
  recording_initialized_ = false;
  return 0;
}

void PulseAudioDeviceModule::DeliverBlock(const int16_t* samples,
                                          size_t frames) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (!audio_callback_)
    return;
  uint32_t new_mic_level = 0;
  // frames is passed on as the recorder gave it. Bytes per frame is kChannels times 2, and delay,
  // drift and mic level are zero.
  audio_callback_->RecordedDataIsAvailable(
      samples, frames, PulseRecorder::kChannels * sizeof(int16_t),
      PulseRecorder::kChannels, PulseRecorder::kSampleRate, 0, 0, 0, false,
      new_mic_level);
}

}  // namespace webrtc::internal
