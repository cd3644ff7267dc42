// The PulseAudio device module against a daemon of the test's own: device
// lists with the default device first and sink monitors left out, the
// initialised state, recording of the sine source, and a daemon that goes away
// while recording.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "test_support/test_pulse_server.h"

namespace webrtc {
namespace {

using std::chrono::seconds;

// Collects the first channel of what the module records, under a mutex, together with the sample
// rate the module reports, so the test can wait for a span of audio and measure it.
class Recorder : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t frames,
                                  size_t bytes_per_frame, size_t channels,
                                  uint32_t rate, uint32_t, int32_t, uint32_t, bool,
                                  uint32_t& new_mic_level) override {
    new_mic_level = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(bytes_per_frame, 2 * channels);
    EXPECT_EQ(frames * 100, rate);  // 10 ms blocks
    const auto* samples = static_cast<const int16_t*>(audio_samples);
    for (size_t i = 0; i < frames; ++i) first_channel_.push_back(samples[i * channels]);
    rate_ = rate;
    changed_.notify_all();
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t& out, int64_t*,
                           int64_t*) override {
    out = 0;
    return 0;
  }
  // The first `seconds_wanted` of audio, once recorded.
  bool WaitFor(double seconds_wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to 30 s until the rate is known and enough samples have arrived. At 48000 Hz and
    // 1.2 s, that is 57600 samples.
    return changed_.wait_for(lock, seconds(30), [&] {
      return rate_ > 0 && first_channel_.size() >= static_cast<size_t>(rate_ * seconds_wanted);
    });
  }
  // Frequency from the rising zero crossings of the first second, and the RMS level.
  std::pair<double, double> Measure() {
    std::lock_guard<std::mutex> lock(mutex_);
    // One second of audio is rate_ samples. Crossings and energy cover those samples, and the RMS
    // divides the energy by that count.
    const size_t n = rate_;
    int crossings = 0;
    double energy = 0;
    for (size_t i = 1; i < n && i < first_channel_.size(); ++i) {
      if (first_channel_[i - 1] < 0 && first_channel_[i] >= 0) ++crossings;
      energy += double(first_channel_[i]) * first_channel_[i];
    }
    return {double(crossings), std::sqrt(energy / double(n))};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> first_channel_;
  uint32_t rate_ = 0;
};

std::string RecordingName(AudioDeviceModule& adm, uint16_t index) {
  // Pre-filled buffers let a failed call be told apart. On success the module leaves the guid
  // empty.
  char name[kAdmMaxDeviceNameSize] = "unset";
  char guid[kAdmMaxGuidSize] = "unset";
  if (adm.RecordingDeviceName(index, name, guid) != 0) return "<none>";
  EXPECT_STREQ(guid, "");
  return name;
}

std::string PlayoutName(AudioDeviceModule& adm, uint16_t index) {
  char name[kAdmMaxDeviceNameSize] = "unset";
  char guid[kAdmMaxGuidSize] = "unset";
  if (adm.PlayoutDeviceName(index, name, guid) != 0) return "<none>";
  return name;
}

// Each test gets its own PulseAudio server and a PulseAudio module, or is skipped when no server
// can run.
class PulseAudioDeviceModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::TestPulseServer::Start();
    if (!server_) GTEST_SKIP() << "pulseaudio cannot be started here";
    adm_ = AudioDeviceModule::Create(AudioDeviceModule::kLinuxPulseAudio, nullptr);
    ASSERT_TRUE(adm_);
  }
  void TearDown() override {
    // The module is dropped before the server it talks to is stopped.
    adm_ = nullptr;
    server_.reset();
    // Clears PULSE_SERVER so it does not carry over into later tests.
    unsetenv("PULSE_SERVER");
  }

  std::unique_ptr<test::TestPulseServer> server_;
  rtc::scoped_refptr<AudioDeviceModule> adm_;
};

TEST_F(PulseAudioDeviceModuleTest, ListsDefaultDeviceFirstAndLeavesMonitorsOut) {
  EXPECT_EQ(adm_->RecordingDevices(), -1);  // not initialised yet
  ASSERT_EQ(adm_->Init(), 0);
  // A second Init succeeds as well.
  EXPECT_EQ(adm_->Init(), 0);
  EXPECT_TRUE(adm_->Initialized());
  AudioDeviceModule::AudioLayer layer;
  adm_->ActiveAudioLayer(&layer);
  EXPECT_EQ(layer, AudioDeviceModule::kLinuxPulseAudio);

  // The null sink's monitor is no recording device.
  ASSERT_EQ(adm_->RecordingDevices(), 2);
  // The default source comes first under a "default: " prefix, followed by the source itself.
  // Index 2 is past the end.
  EXPECT_EQ(RecordingName(*adm_, 0), "default: TestTone");
  EXPECT_EQ(RecordingName(*adm_, 1), "TestTone");
  EXPECT_EQ(RecordingName(*adm_, 2), "<none>");
  ASSERT_EQ(adm_->PlayoutDevices(), 2);
  EXPECT_EQ(PlayoutName(*adm_, 0), "default: TestSink");
  EXPECT_EQ(PlayoutName(*adm_, 1), "TestSink");
  // Index 2 is out of range for two recording devices.
  EXPECT_EQ(adm_->SetRecordingDevice(2), -1);
  EXPECT_EQ(adm_->SetRecordingDevice(1), 0);

  // Terminated, every query fails until the next Init.
  EXPECT_EQ(adm_->Terminate(), 0);
  EXPECT_FALSE(adm_->Initialized());
  EXPECT_EQ(adm_->RecordingDevices(), -1);
  EXPECT_EQ(adm_->PlayoutDevices(), -1);
  EXPECT_EQ(RecordingName(*adm_, 0), "<none>");
  EXPECT_EQ(adm_->InitRecording(), -1);
  ASSERT_EQ(adm_->Init(), 0);
  EXPECT_EQ(adm_->RecordingDevices(), 2);
}

// Recording needs Init, a device, InitRecording and StartRecording, in that order. Starting early
// fails, and the device cannot change while recording.
TEST_F(PulseAudioDeviceModuleTest, RecordsTheChosenSourceUntilTheServerGoes) {
  Recorder recorder;
  adm_->RegisterAudioCallback(&recorder);
  ASSERT_EQ(adm_->Init(), 0);
  ASSERT_EQ(adm_->SetRecordingDevice(1), 0);
  EXPECT_EQ(adm_->StartRecording(), -1);  // not initialised for recording
  ASSERT_EQ(adm_->InitRecording(), 0);
  ASSERT_EQ(adm_->StartRecording(), 0);
  EXPECT_TRUE(adm_->Recording());
  EXPECT_EQ(adm_->SetRecordingDevice(0), -1);  // not while recording
  // Waits for 1.2 s of audio, more than the one second that Measure reads.
  ASSERT_TRUE(recorder.WaitFor(1.2));
  const auto [crossings, level] = recorder.Measure();
  EXPECT_NEAR(crossings, 440, 20);
  // An RMS above 1000 shows a real signal rather than silence.
  EXPECT_GT(level, 1000);

  // The server goes: queries fail, nothing hangs, recording can be stopped.
  server_->Stop();
  // Polls every 10 ms, for at most 20 s, until the module notices that the server is gone.
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (adm_->RecordingDevices() != -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(adm_->RecordingDevices(), -1);
  EXPECT_EQ(adm_->StopRecording(), 0);
  EXPECT_FALSE(adm_->Recording());
  EXPECT_EQ(adm_->Terminate(), 0);
  // With the server gone, Init fails.
  EXPECT_EQ(adm_->Init(), -1);
  adm_->RegisterAudioCallback(nullptr);
}

TEST(AudioDeviceModuleLayersTest, WithoutServerPulseFailsAndDummyHasNoDevices) {
  // A server address that cannot exist makes the platform default layer fail Init.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto pulse = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->Init(), -1);
  EXPECT_EQ(pulse->RecordingDevices(), -1);
  unsetenv("PULSE_SERVER");

  auto dummy = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  ASSERT_TRUE(dummy);
  // The dummy layer initialises but reports no devices.
  EXPECT_EQ(dummy->Init(), 0);
  EXPECT_EQ(dummy->RecordingDevices(), -1);
  EXPECT_EQ(dummy->PlayoutDevices(), -1);
  // Layers of other platforms have no module.
  EXPECT_FALSE(AudioDeviceModule::Create(AudioDeviceModule::kWindowsCoreAudio, nullptr));
}

}  // namespace
}  // namespace webrtc
