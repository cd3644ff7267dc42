/*
 * Helpers for driving peer connections in tests. TestEngine starts a signaling and a worker thread
 * and builds a factory on them. TestPeer observes one connection and records its events, ICE
 * candidates and the remote media and data channels it is offered. CreateDescription and
 * SetDescription make the asynchronous offer, answer and set calls blocking by waiting on a
 * promise for up to 30 seconds. Callbacks arrive on the connection's threads while the test thread
 * reads, so every recorded value sits behind a mutex or in an atomic, and WaitFor polls such
 * values until a condition holds.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/create_peerconnection_factory.h"
#include "api/peer_connection_interface.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/fake_audio_device.h"
#include "rtc_base/thread.h"

namespace webrtc::test {

inline rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateTestFactory(
    rtc::Thread* signaling,
    rtc::Thread* worker) {
  PeerConnectionFactoryDependencies dependencies;
  dependencies.signaling_thread = signaling;
  dependencies.worker_thread = worker;
  dependencies.task_queue_factory = CreateDefaultTaskQueueFactory();
  cricket::MediaEngineDependencies media;
  // The raw pointer is taken while dependencies still owns the task queue factory, before
  // dependencies is moved into the factory below.
  media.task_queue_factory = dependencies.task_queue_factory.get();
  // A single function-local static module serves every factory this function creates, and the
  // scoped_refptr on the next line points at it rather than at a heap object.
  static FakeAudioDeviceModule adm;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  media.video_encoder_factory = CreateBuiltinVideoEncoderFactory();
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  return CreateModularPeerConnectionFactory(std::move(dependencies));
}

// An engine for a test: signaling and worker threads and a factory on them
// (released in the reverse order).
struct TestEngine {
  // The member initializers create the threads before this body runs, and both threads are started
  // before the factory is built on them.
  TestEngine() {
    signaling->Start();
    worker->Start();
    factory = CreateTestFactory(signaling.get(), worker.get());
  }

  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory;
};

// Receives the result of CreateOffer or CreateAnswer and hands it to one Wait call through a
// promise; from then on the description belongs to Wait's caller.
class CreateObserver : public CreateSessionDescriptionObserver {
 public:
  void OnSuccess(SessionDescriptionInterface* desc) override {
    promise_.set_value(desc);
  }
  void OnFailure(RTCError error) override {
    // error_ is written before the promise is set, so a caller whose Wait returned null can read
    // the message once Wait has returned.
    error_ = error.message();
    promise_.set_value(nullptr);
  }
  // Returns null both on failure and after 30 seconds without a callback; error_ is filled only on
  // failure and stays empty on timeout. Wait can run only once, because a second get_future on the
  // same promise throws.
  std::unique_ptr<SessionDescriptionInterface> Wait() {
    auto future = promise_.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return nullptr;
    return std::unique_ptr<SessionDescriptionInterface>(future.get());
  }
  std::string error_;

 private:
  std::promise<SessionDescriptionInterface*> promise_;
};

// Reports a set call as a string: empty on success, or "error:" followed by the message on
// failure.
class SetObserver : public SetSessionDescriptionObserver {
 public:
  void OnSuccess() override { promise_.set_value(""); }
  void OnFailure(RTCError error) override {
    promise_.set_value(std::string("error:") + error.message());
  }
  // Returns "timeout" if neither callback arrives within 30 seconds; like CreateObserver::Wait, it
  // can be called only once.
  std::string Wait() {
    auto future = promise_.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return "timeout";
    return future.get();
  }

 private:
  std::promise<std::string> promise_;
};

inline std::unique_ptr<SessionDescriptionInterface> CreateDescription(
    PeerConnectionInterface* pc,
    bool offer,
    const PeerConnectionInterface::RTCOfferAnswerOptions& options = {}) {
  // Holding the observer in a scoped_refptr keeps it alive until Wait returns.
  rtc::scoped_refptr<CreateObserver> observer(
      new rtc::RefCountedObject<CreateObserver>());
  if (offer) {
    pc->CreateOffer(observer.get(), options);
  } else {
    pc->CreateAnswer(observer.get(), options);
  }
  // Null if creation failed or timed out; the observer's error text is not passed on.
  return observer->Wait();
}

// "" on success, else the error.
inline std::string SetDescription(
    PeerConnectionInterface* pc,
    bool local,
    std::unique_ptr<SessionDescriptionInterface> desc) {
  rtc::scoped_refptr<SetObserver> observer(
      new rtc::RefCountedObject<SetObserver>());
  if (local) {
    // release() hands the description to the connection whatever the outcome, so desc is empty
    // afterwards.
    pc->SetLocalDescription(observer.get(), desc.release());
  } else {
    pc->SetRemoteDescription(observer.get(), desc.release());
  }
  return observer->Wait();
}

// Counts the frames a sink receives.
class CountingVideoSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Frames may be delivered on another thread than the test's readers. The atomics let readers
  // poll without a lock, and width and height hold the last frame's size, which is 0 until the
  // first frame arrives.
  void OnFrame(const VideoFrame& frame) override {
    width_.store(frame.width());
    height_.store(frame.height());
    frames_.fetch_add(1);
  }
  int frames() const { return frames_.load(); }
  int width() const { return width_.load(); }
  int height() const { return height_.load(); }

 private:
  std::atomic<int> frames_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
};

// Counts only 10 ms blocks at 48 kHz: 480 frames at 48000 Hz is 480 / 48000 = 0.01 s. Blocks at
// any other rate or size are ignored.
class CountingAudioSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void*,
              int,
              int sample_rate,
              size_t,
              size_t frames) override {
    if (sample_rate == 48000 && frames == 480)
      blocks_.fetch_add(1);
  }
  int blocks() const { return blocks_.load(); }

 private:
  std::atomic<int> blocks_{0};
};

// Records what a data channel reports.
class RecordingChannelObserver : public DataChannelObserver {
 public:
  // Registers itself at once and unregisters in the destructor, so it gets callbacks for exactly
  // its lifetime; it keeps its own reference to the channel.
  explicit RecordingChannelObserver(
      rtc::scoped_refptr<DataChannelInterface> channel)
      : channel_(std::move(channel)) {
    channel_->RegisterObserver(this);
  }
  ~RecordingChannelObserver() override { channel_->UnregisterObserver(); }
  void OnStateChange() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps every state change, in order, as the channel's state string.
    states_.push_back(DataChannelInterface::DataStateString(channel_->state()));
  }
  void OnMessage(const DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the payload bytes of text and binary messages alike, and keeps the binary flag of the
    // last message only.
    messages_.emplace_back(reinterpret_cast<const char*>(buffer.data.data()),
                           buffer.size());
    last_binary_ = buffer.binary;
  }
  bool last_binary() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_binary_;
  }
  // The getters return copies taken under the lock, so callers can read them while callbacks keep
  // appending.
  std::vector<std::string> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  DataChannelInterface* channel() { return channel_.get(); }

 private:
  rtc::scoped_refptr<DataChannelInterface> channel_;
  std::mutex mutex_;
  std::vector<std::string> states_;
  std::vector<std::string> messages_;
  bool last_binary_ = false;
};

// A peer-connection observer that records events, keeps its candidates,
// attaches counting sinks to the first remote stream and watches channels the
// other side opens.
class TestPeer : public PeerConnectionObserver {
 public:
  // One gathered candidate: the mid and index of its m-line, and its candidate line from ToString.
  struct Candidate {
    std::string mid;
    int index;
    std::string text;
  };

  void OnSignalingChange(
      PeerConnectionInterface::SignalingState state) override {
    Record("signaling:" +
           std::string(PeerConnectionInterface::AsString(state)));
  }
  // Record runs before mutex_ is taken because Record locks mutex_ itself, and the mutex is not
  // recursive. Only the stream's first video track and first audio track get a sink.
  void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) override {
    Record("stream:" + stream->id());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stream->GetVideoTracks().empty()) {
      video_track_ = stream->GetVideoTracks()[0];
      video_track_->AddOrUpdateSink(&video_sink, rtc::VideoSinkWants());
    }
    if (!stream->GetAudioTracks().empty()) {
      audio_track_ = stream->GetAudioTracks()[0];
      audio_track_->AddSink(&audio_sink);
    }
  }
  void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override {
    Record("datachannel:" + channel->label() + ":" +
           DataChannelInterface::DataStateString(channel->state()));
    // Made and replaced outside the lock: registering and unregistering an
    // observer wait for the signaling thread (see Detach).
    auto observer = std::make_shared<RecordingChannelObserver>(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    // After the swap, the local holds the previous observer. The lock_guard was declared later, so
    // it is destroyed first, and the previous observer unregisters only after the lock is
    // released.
    std::swap(remote_channel_, observer);
  }
  void OnIceConnectionChange(
      PeerConnectionInterface::IceConnectionState state) override {
    Record("ice:" + std::string(PeerConnectionInterface::AsString(state)));
  }
  void OnIceGatheringChange(
      PeerConnectionInterface::IceGatheringState state) override {
    Record("gathering:" +
           std::string(PeerConnectionInterface::AsString(state)));
  }
  void OnIceCandidate(const IceCandidateInterface* candidate) override {
    std::string text;
    // The candidate is turned into text before locking, so the lock covers only the append.
    candidate->ToString(&text);
    std::lock_guard<std::mutex> lock(mutex_);
    candidates_.push_back(
        {candidate->sdp_mid(), candidate->sdp_mline_index(), text});
  }

  // Stops the sinks and the channel observer. What it releases may wait for
  // the signaling thread, whose events take the lock: it lets go of the lock
  // first.
  void Detach() {
    rtc::scoped_refptr<VideoTrackInterface> video_track;
    rtc::scoped_refptr<AudioTrackInterface> audio_track;
    std::shared_ptr<RecordingChannelObserver> channel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      video_track = std::move(video_track_);
      audio_track = std::move(audio_track_);
      channel = std::move(remote_channel_);
    }
    // The sinks are removed outside the lock. The channel observer moved into the local is
    // destroyed, and so unregistered, when Detach returns, also outside the lock. Afterwards
    // remote_channel() is null and remote_video_track_id() is empty.
    if (video_track)
      video_track->RemoveSink(&video_sink);
    if (audio_track)
      audio_track->RemoveSink(&audio_sink);
  }

  // The observer of the channel the other side opened last, if any.
  std::shared_ptr<RecordingChannelObserver> remote_channel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_channel_;
  }

  std::string remote_video_track_id() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_track_ ? video_track_->id() : std::string();
  }
  std::vector<Candidate> candidates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return candidates_;
  }
  // Empties the list in the same locked step, so each candidate is returned by exactly one call.
  std::vector<Candidate> TakeCandidates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(candidates_, {});
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Matches a whole event string, such as "stream:" followed by the stream id, rather than a
  // prefix.
  bool HasEvent(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

  // Set by the test; nothing in TestPeer reads it.
  rtc::scoped_refptr<PeerConnectionInterface> pc;
  // Handed by address to the first remote stream's tracks in OnAddStream and taken back from them
  // in Detach.
  CountingVideoSink video_sink;
  CountingAudioSink audio_sink;

 private:
  // Takes mutex_ itself, so callers must not hold it.
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Candidate> candidates_;
  rtc::scoped_refptr<VideoTrackInterface> video_track_;
  rtc::scoped_refptr<AudioTrackInterface> audio_track_;
  std::shared_ptr<RecordingChannelObserver> remote_channel_;
};

// Waits up to timeout for condition.
template <typename Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  // Polls every 20 ms, so the 15 s default allows about 750 polls. The condition is checked once
  // more after the last sleep, so a condition that becomes true during that sleep still counts.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace webrtc::test
