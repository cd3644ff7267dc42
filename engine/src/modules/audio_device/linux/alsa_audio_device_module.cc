/*
 * Captures audio from an ALSA PCM and hands it in 10 ms blocks to the registered AudioTransport.
 * Init only checks that ALSA can list its PCMs, and device queries rebuild the list from ALSA's
 * hints each time, with "default" first. StartRecording launches a thread running RecordLoop on
 * the chosen PCM name, and StopRecording or Terminate set stop_ and join that thread while holding
 * api_mutex_. The loop takes only callback_mutex_, which RegisterAudioCallback shares, so the
 * callback cannot change during a delivery.
 */
#include "modules/audio_device/linux/alsa_audio_device_module.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

constexpr unsigned kSampleRate = 48000;
constexpr unsigned kChannels = 2;
// 480 frames per block; with two channels the block holds 960 samples.
constexpr snd_pcm_uframes_t kFramesPer10Ms = kSampleRate / 100;
// The longest one wait lasts, which bounds how long stop_ can go unchecked.
constexpr int kWaitMs = 100;

// Returns the hint field as a std::string and frees ALSA's malloc'd copy. A missing field gives an
// empty string.
std::string TakeHint(void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (!value)
    return std::string();
  std::string text(value);
  std::free(value);
  return text;
}

void CopyName(const std::string& text, char* out) {
  // snprintf truncates to kAdmMaxDeviceNameSize - 1 characters and always writes the terminator.
  std::snprintf(out, kAdmMaxDeviceNameSize, "%s", text.c_str());
}

// Closes a PCM on every way out.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

}  // namespace

AlsaAudioDeviceModule::~AlsaAudioDeviceModule() {
  // Terminate stops and joins the recording thread before the members it uses are destroyed.
  Terminate();
}

int32_t AlsaAudioDeviceModule::ActiveAudioLayer(AudioLayer* audio_layer) const {
  if (audio_layer)
    *audio_layer = kLinuxAlsaAudio;
  return 0;
}

int32_t AlsaAudioDeviceModule::RegisterAudioCallback(
    AudioTransport* audio_callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  audio_callback_ = audio_callback;
  return 0;
}

int32_t AlsaAudioDeviceModule::Init() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (initialized_.load())
    return 0;
  // ALSA must at least read its configuration.
  void** hints = nullptr;
  // The hint list is only probed here and freed at once; List fetches it again on every query.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) {
    RTC_LOG(LS_WARNING) << "ALSA: no PCM device list";
    return -1;
  }
  snd_device_name_free_hint(hints);
  initialized_.store(true);
  return 0;
}

int32_t AlsaAudioDeviceModule::Terminate() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  // Joins the recording thread under api_mutex_, then clears both the recording and the
  // initialisation state.
  StopRecordingLocked();
  recording_initialized_.store(false);
  initialized_.store(false);
  return 0;
}

std::vector<AlsaAudioDeviceModule::Device> AlsaAudioDeviceModule::List(
    bool recording) const {
  // Entry 0 is always ALSA's default PCM, so the list is never empty, even when the hints fail.
  std::vector<Device> devices{{"default", "default"}};
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0)
    return devices;
  for (void** hint = hints; *hint; ++hint) {
    const std::string name = TakeHint(*hint, "NAME");
    const std::string io = TakeHint(*hint, "IOID");
    // "default" is already entry 0, and "null" is never listed.
    if (name.empty() || name == "default" || name == "null")
      continue;
    // A hint without IOID serves both directions; any other hint must match "Input" for recording
    // or "Output" for playout.
    if (!io.empty() && io != (recording ? "Input" : "Output"))
      continue;
    std::string description = TakeHint(*hint, "DESC");
    // Only the first line of a multi-line description is kept. An empty description falls back to
    // the PCM name.
    description = description.substr(0, description.find('\n'));
    devices.push_back({name, description.empty() ? name : description});
  }
  snd_device_name_free_hint(hints);
  return devices;
}

int32_t AlsaAudioDeviceModule::Name(bool recording,
                                    uint16_t index,
                                    char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) {
  if (!initialized_.load() || !name)
    return -1;
  const std::vector<Device> devices = List(recording);
  if (index >= devices.size())
    return -1;
  // The shown name is the description, while guid carries the PCM name, which is what
  // SetRecordingDevice stores.
  CopyName(devices[index].description, name);
  if (guid)
    std::snprintf(guid, kAdmMaxGuidSize, "%s", devices[index].name.c_str());
  return 0;
}

int16_t AlsaAudioDeviceModule::PlayoutDevices() {
  if (!initialized_.load())
    return -1;
  // The count is clamped at 32767 to fit int16_t.
  return static_cast<int16_t>(std::min<size_t>(
      List(false).size(), std::numeric_limits<int16_t>::max()));
}

int16_t AlsaAudioDeviceModule::RecordingDevices() {
  if (!initialized_.load())
    return -1;
  return static_cast<int16_t>(std::min<size_t>(
      List(true).size(), std::numeric_limits<int16_t>::max()));
}

int32_t AlsaAudioDeviceModule::PlayoutDeviceName(
    uint16_t index,
    char name[kAdmMaxDeviceNameSize],
    char guid[kAdmMaxGuidSize]) {
  return Name(false, index, name, guid);
}

int32_t AlsaAudioDeviceModule::RecordingDeviceName(
    uint16_t index,
    char name[kAdmMaxDeviceNameSize],
    char guid[kAdmMaxGuidSize]) {
  return Name(true, index, name, guid);
}

int32_t AlsaAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
  if (!initialized_.load())
    return -1;
  // Only the index is checked; nothing is stored.
  return index < List(false).size() ? 0 : -1;
}

int32_t AlsaAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  std::lock_guard<std::mutex> lock(api_mutex_);
  // Refused while recording, because the running thread holds its own copy of the device name.
  if (!initialized_.load() || recording_.load())
    return -1;
  const std::vector<Device> devices = List(true);
  if (index >= devices.size())
    return -1;
  // Takes effect at the next StartRecording.
  recording_device_ = devices[index].name;
  return 0;
}

int32_t AlsaAudioDeviceModule::InitRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (!initialized_.load())
    return -1;
  recording_initialized_.store(true);
  return 0;
}

int32_t AlsaAudioDeviceModule::StartRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  if (!recording_initialized_.load())
    return -1;
  // A second start while recording returns success without a new thread.
  if (recording_.load())
    return 0;
  stop_.store(false);
  recording_.store(true);
  // The name is copied into the thread, so later changes cannot reach a running loop.
  thread_ = std::thread([this, name = recording_device_] { RecordLoop(name); });
  return 0;
}

int32_t AlsaAudioDeviceModule::StopRecording() {
  std::lock_guard<std::mutex> lock(api_mutex_);
  StopRecordingLocked();
  recording_initialized_.store(false);
  return 0;
}

void AlsaAudioDeviceModule::StopRecordingLocked() {
  // RecordLoop checks stop_ at least once per kWaitMs. It never takes api_mutex_, which the caller
  // holds, so this join cannot wait on that mutex.
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
  recording_.store(false);
}

void AlsaAudioDeviceModule::RecordLoop(std::string pcm_name) {
  snd_pcm_t* opened = nullptr;
  // Opened non-blocking: reads return -EAGAIN instead of blocking, and snd_pcm_wait does the
  // waiting with a timeout.
  int error = snd_pcm_open(&opened, pcm_name.c_str(), SND_PCM_STREAM_CAPTURE,
                           SND_PCM_NONBLOCK);
  if (error < 0) {
    RTC_LOG(LS_ERROR) << "ALSA: cannot open " << pcm_name << ": "
                      << snd_strerror(error);
    return;
  }
  // From here on, the PCM is closed on every return.
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(opened);
  // Asks ALSA for interleaved 16-bit stereo at 48 kHz, allowing software resampling, with about
  // 100 ms of latency.
  error = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE,
                             SND_PCM_ACCESS_RW_INTERLEAVED, kChannels,
                             kSampleRate, /*soft_resample=*/1,
                             /*latency_us=*/100000);
  if (error < 0) {
    RTC_LOG(LS_ERROR) << "ALSA: " << pcm_name
                      << " does not record 16-bit stereo at 48 kHz: "
                      << snd_strerror(error);
    return;
  }
  snd_pcm_start(pcm.get());
  std::vector<int16_t> block(kFramesPer10Ms * kChannels);
  snd_pcm_uframes_t filled = 0;
  while (!stop_.load()) {
    snd_pcm_wait(pcm.get(), kWaitMs);
    // Reads into the rest of the block. After a read of 300 frames, the next read asks for 180
    // frames at sample offset 600.
    const snd_pcm_sframes_t got = snd_pcm_readi(
        pcm.get(), block.data() + filled * kChannels, kFramesPer10Ms - filled);
    if (got == -EAGAIN)
      continue;
    if (got < 0) {
      // The partly filled block is kept across recovery, and the stream is restarted afterwards.
      // An error that snd_pcm_recover cannot handle ends the thread.
      if (snd_pcm_recover(pcm.get(), static_cast<int>(got), 1) < 0) {
        RTC_LOG(LS_ERROR) << "ALSA: recording from " << pcm_name
                          << " failed: " << snd_strerror(static_cast<int>(got));
        return;
      }
      snd_pcm_start(pcm.get());
      continue;
    }
    filled += static_cast<snd_pcm_uframes_t>(got);
    if (filled < kFramesPer10Ms)
      continue;
    // The block is delivered only when it holds all 480 frames, and it is then refilled from the
    // start.
    filled = 0;
    // Held during the callback, so RegisterAudioCallback cannot swap the transport while it runs.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (audio_callback_) {
      uint32_t new_mic_level = 0;
      // Bytes per frame is 4 (two 16-bit channels). Delay, clock drift and mic level are passed as
      // zero, and the returned mic level is ignored.
      audio_callback_->RecordedDataIsAvailable(
          block.data(), kFramesPer10Ms, kChannels * sizeof(int16_t), kChannels,
          kSampleRate, 0, 0, 0, false, new_mic_level);
    }
  }
}

}  // namespace webrtc::internal
