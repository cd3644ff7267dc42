// The ALSA device module with a configuration of the test's own: a capture
// PCM that reads a 440 Hz tone from a file, listed after "default" and
// recorded in 10 ms blocks.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "modules/audio_device/include/audio_device.h"

namespace webrtc {
namespace {

// Keeps the first channel of every recorded block under a mutex and wakes waiters after each
// block, since the module calls it from its own recording thread.
class Collector : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t frames,
                                  size_t bytes_per_frame, size_t channels, uint32_t rate,
                                  uint32_t, int32_t, uint32_t, bool,
                                  uint32_t& new_mic_level) override {
    new_mic_level = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(rate, 48000u);
    // 480 frames are 10 ms at 48 kHz.
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(bytes_per_frame, 2 * channels);
    const auto* samples = static_cast<const int16_t*>(audio_samples);
    // Samples are interleaved, so every channels-th value belongs to the left channel.
    for (size_t i = 0; i < frames; ++i) left_.push_back(samples[i * channels]);
    changed_.notify_all();
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t& out, int64_t*,
                           int64_t*) override {
    // Playout is never started, so no data is supplied.
    out = 0;
    return 0;
  }
  // Rising zero crossings in the first second, once recorded.
  int CrossingsInOneSecond() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to 30 s for one second of audio and returns -1 if it never arrives.
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return left_.size() >= 48000; }))
      return -1;
    int crossings = 0;
    // Each rising crossing adds one, so a 440 Hz tone gives about 440 per second.
    for (size_t i = 1; i < 48000; ++i) crossings += left_[i - 1] < 0 && left_[i] >= 0;
    return crossings;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> left_;
};

TEST(AlsaAudioDeviceModuleTest, ListsAndRecordsAConfiguredCapturePcm) {
  // The process id keeps concurrent runs from sharing the directory.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("alsa-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  const std::filesystem::path tone = home / "tone.raw";
  {
    // Three seconds of 16-bit stereo at 48 kHz; the file plugin reads it as the capture data.
    std::ofstream out(tone, std::ios::binary);
    for (int i = 0; i < 3 * 48000; ++i) {
      // Amplitude 8000 out of 32767. Each sample is written twice, once per channel.
      const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
      out.write(reinterpret_cast<const char*>(&sample), 2);
      out.write(reinterpret_cast<const char*>(&sample), 2);
    }
  }
  {
    std::ofstream out(home / ".asoundrc");
    // A file PCM that reads the raw tone through a null slave. Its hint description is the device
    // name the test looks for.
    out << "pcm.testtone {\n  type file\n  slave.pcm {\n    type null\n  }\n"
        << "  file \"/dev/null\"\n  infile \"" << tone.string() << "\"\n  format \"raw\"\n"
        << "  hint {\n    show on\n    description \"TestTone ALSA\"\n  }\n}\n";
  }
  // ALSA reads the user's configuration from $HOME once, on first use.
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);

  auto adm = AudioDeviceModule::Create(AudioDeviceModule::kLinuxAlsaAudio, nullptr);
  ASSERT_TRUE(adm);
  // Device queries fail before Init.
  EXPECT_EQ(adm->RecordingDevices(), -1);
  ASSERT_EQ(adm->Init(), 0);
  const int16_t count = adm->RecordingDevices();
  // At least the default device and the configured one.
  ASSERT_GE(count, 2);
  char name[kAdmMaxDeviceNameSize];
  char guid[kAdmMaxGuidSize];
  ASSERT_EQ(adm->RecordingDeviceName(0, name, guid), 0);
  EXPECT_STREQ(guid, "default");
  int tone_index = -1;
  for (int16_t i = 0; i < count; ++i) {
    ASSERT_EQ(adm->RecordingDeviceName(static_cast<uint16_t>(i), name, guid), 0);
    if (std::string(name) == "TestTone ALSA") tone_index = i;
  }
  // Greater than 0 because the default device takes index 0.
  ASSERT_GT(tone_index, 0);
  EXPECT_STREQ(guid, "testtone");
  // An index equal to the count is out of range.
  EXPECT_EQ(adm->RecordingDeviceName(static_cast<uint16_t>(count), name, guid), -1);

  Collector collector;
  adm->RegisterAudioCallback(&collector);
  ASSERT_EQ(adm->SetRecordingDevice(static_cast<uint16_t>(tone_index)), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // Within 20 of the generated 440 Hz.
  EXPECT_NEAR(collector.CrossingsInOneSecond(), 440, 20);
  EXPECT_EQ(adm->StopRecording(), 0);
  EXPECT_FALSE(adm->Recording());
  EXPECT_EQ(adm->Terminate(), 0);
  // Terminate returns the module to its uninitialised state.
  EXPECT_EQ(adm->RecordingDevices(), -1);
  adm->RegisterAudioCallback(nullptr);
  std::filesystem::remove_all(home);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace webrtc
