// Audio recorded by the audio device module reaches the sources made by
// CreateAudioSource while one of them has a sink, and recording stops with the
// last sink.

#include <gtest/gtest.h>

#include <atomic>

#include "pc/test_peer.h"

namespace webrtc::test {
namespace {

class RecordingAdm : public FakeAudioDeviceModule {
 public:
  int32_t RegisterAudioCallback(AudioTransport* transport) override {
    transport_.store(transport);
    return 0;
  }
  int32_t StartRecording() override {
    recording_.store(true);
    return 0;
  }
  int32_t StopRecording() override {
    recording_.store(false);
    return 0;
  }
  bool Recording() const override { return recording_.load(); }

  void Record() {
    int16_t samples[480 * 2] = {};
    uint32_t level = 0;
    transport_.load()->RecordedDataIsAvailable(samples, 480, 4, 2, 48000, 0, 0,
                                               0, false, level);
  }

  std::atomic<AudioTransport*> transport_{nullptr};
  std::atomic<bool> recording_{false};
};

TEST(LocalAudioTest, RecordedAudioReachesDeviceSourcesWhileTheyHaveSinks) {
  RecordingAdm adm;  // outlives the threads that call it
  auto signaling = rtc::Thread::Create();
  signaling->Start();
  auto worker = rtc::Thread::Create();
  worker->Start();
  PeerConnectionFactoryDependencies dependencies;
  dependencies.signaling_thread = signaling.get();
  dependencies.worker_thread = worker.get();
  cricket::MediaEngineDependencies media;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  media.video_encoder_factory = CreateBuiltinVideoEncoderFactory();
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  auto factory = CreateModularPeerConnectionFactory(std::move(dependencies));
  ASSERT_TRUE(factory);
  ASSERT_NE(adm.transport_.load(), nullptr);

  auto source = factory->CreateAudioSource(cricket::AudioOptions());
  auto track = factory->CreateAudioTrack("mic", source.get());
  CountingAudioSink sink;
  EXPECT_FALSE(adm.Recording());
  track->AddSink(&sink);
  ASSERT_TRUE(
      WaitFor([&] { return adm.Recording(); }, std::chrono::seconds(2)));
  adm.Record();
  adm.Record();
  EXPECT_EQ(sink.blocks(), 2);
  track->RemoveSink(&sink);
  EXPECT_TRUE(
      WaitFor([&] { return !adm.Recording(); }, std::chrono::seconds(2)));
  adm.Record();
  EXPECT_EQ(sink.blocks(), 2);

  track = nullptr;
  source = nullptr;
  factory = nullptr;
  EXPECT_EQ(adm.transport_.load(), nullptr);
}

}  // namespace
}  // namespace webrtc::test
