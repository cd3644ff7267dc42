// A peer for browser tests: reads signaling commands as JSON lines on standard
// input and writes answers, offers, candidates and events as JSON lines on
// standard output. It sends a synthetic video track, a tone and a data channel
// "ServerDataChannel".
//
//   {"cmd":"offer","sdp":"..."}        answer a browser's offer   ->
//   {"type":"answer","sdp":...}
//   {"cmd":"createOffer"}              offer to the browser       ->
//   {"type":"offer","sdp":...}
//   {"cmd":"answer","sdp":"..."}       the browser's answer       ->
//   {"type":"answerSet"}
//   {"cmd":"candidate","mid":..,"index":..,"candidate":..}
//   {"cmd":"status"}                   ->
//   {"type":"status","remoteFrames":..,"remoteAudioBlocks":..}
//   {"cmd":"close"}                    close and exit
// Events: {"type":"candidate",...}, {"type":"ice","state":..},
// {"type":"channel","label":.., "state":..},
// {"type":"message","label":..,"text":..}, {"type":"error","text":..}.
//
// Usage: engine_browser_peer_server <VP8|VP9|H264>

#include <json/json.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "rtc_base/logging.h"
#include "system_wrappers/field_trial.h"

namespace {

using namespace webrtc;  // NOLINT: a test tool

// Serializes writes to standard output, because Emit is called both from the command loop and from
// observer callbacks on other threads, and each JSON line must come out whole.
std::mutex output_mutex;

// Writes each message as one unindented JSON line. std::endl flushes it, so the reading process
// sees every line as soon as it is emitted.
void Emit(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << Json::writeString(builder, message) << std::endl;
}

Json::Value Event(const std::string& type) {
  Json::Value value;
  value["type"] = type;
  return value;
}

// Offers only the codec under test, in its usual variants.
class SingleCodecEncoderFactory : public VideoEncoderFactory {
 public:
  explicit SingleCodecEncoderFactory(std::string name)
      : name_(std::move(name)), builtin_(CreateBuiltinVideoEncoderFactory()) {}
  // Only formats whose name equals the codec given on the command line are listed, so negotiation
  // can settle on no other video codec. CreateVideoEncoder passes any format straight to the
  // built-in factory.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<SdpVideoFormat> formats;
    for (const SdpVideoFormat& format : builtin_->GetSupportedFormats()) {
      if (format.name == name_)
        formats.push_back(format);
    }
    return formats;
  }
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(
      const SdpVideoFormat& format) override {
    return builtin_->CreateVideoEncoder(format);
  }

 private:
  const std::string name_;
  const std::unique_ptr<VideoEncoderFactory> builtin_;
};

// Registers itself with the channel on construction and unregisters on destruction, so it must be
// destroyed before the channel can call it again.
class ChannelObserver : public DataChannelObserver {
 public:
  explicit ChannelObserver(rtc::scoped_refptr<DataChannelInterface> channel)
      : channel_(std::move(channel)) {
    channel_->RegisterObserver(this);
  }
  ~ChannelObserver() override { channel_->UnregisterObserver(); }
  void OnStateChange() override {
    Json::Value event = Event("channel");
    event["label"] = channel_->label();
    event["state"] = DataChannelInterface::DataStateString(channel_->state());
    Emit(event);
    // Sends "<label> open" once the channel opens, for example "ServerDataChannel open", so the
    // browser side can see data flowing in this direction.
    if (channel_->state() == DataChannelInterface::kOpen) {
      channel_->Send(DataBuffer(channel_->label() + " open"));
    }
  }
  void OnMessage(const DataBuffer& buffer) override {
    Json::Value event = Event("message");
    event["label"] = channel_->label();
    event["text"] = std::string(
        reinterpret_cast<const char*>(buffer.data.data()), buffer.size());
    Emit(event);
  }

 private:
  rtc::scoped_refptr<DataChannelInterface> channel_;
};

class Observer : public PeerConnectionObserver {
 public:
  ~Observer() override { DetachSinks(); }
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) override {
    Json::Value event = Event("stream");
    event["id"] = stream->id();
    event["video"] = static_cast<int>(stream->GetVideoTracks().size());
    event["audio"] = static_cast<int>(stream->GetAudioTracks().size());
    Emit(event);
    // Sinks are attached only to the first video track and the first audio track seen; later
    // streams are reported but not counted.
    if (!stream->GetVideoTracks().empty() && !video_track) {
      video_track = stream->GetVideoTracks()[0];
      video_track->AddOrUpdateSink(&video_sink, rtc::VideoSinkWants());
    }
    if (!stream->GetAudioTracks().empty() && !audio_track) {
      audio_track = stream->GetAudioTracks()[0];
      audio_track->AddSink(&audio_sink);
    }
  }
  // Can be called more than once: it clears both tracks, so a second call finds nothing to remove.
  void DetachSinks() {
    if (video_track)
      video_track->RemoveSink(&video_sink);
    if (audio_track)
      audio_track->RemoveSink(&audio_sink);
    video_track = nullptr;
    audio_track = nullptr;
  }
  void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override {
    // Replaces any earlier remote channel observer, which unregisters from that channel when it is
    // destroyed.
    remote_channel = std::make_unique<ChannelObserver>(channel);
  }
  void OnIceConnectionChange(
      PeerConnectionInterface::IceConnectionState state) override {
    Json::Value event = Event("ice");
    event["state"] = std::string(PeerConnectionInterface::AsString(state));
    Emit(event);
  }
  void OnIceGatheringChange(
      PeerConnectionInterface::IceGatheringState state) override {
    Json::Value event = Event("gathering");
    event["state"] = std::string(PeerConnectionInterface::AsString(state));
    Emit(event);
  }
  void OnIceCandidate(const IceCandidateInterface* candidate) override {
    Json::Value event = Event("candidate");
    std::string text;
    candidate->ToString(&text);
    event["mid"] = candidate->sdp_mid();
    event["index"] = candidate->sdp_mline_index();
    event["candidate"] = text;
    Emit(event);
  }
  std::unique_ptr<ChannelObserver> remote_channel;
  test::CountingVideoSink video_sink;
  test::CountingAudioSink audio_sink;
  rtc::scoped_refptr<VideoTrackInterface> video_track;
  rtc::scoped_refptr<AudioTrackInterface> audio_track;
};

// An empty result means success and emits nothing. Any other text becomes an error event.
void ReportFailure(const std::string& result) {
  if (result.empty())
    return;
  Json::Value event = Event("error");
  event["text"] = result;
  Emit(event);
}

void EmitDescription(const SessionDescriptionInterface* description) {
  Json::Value event = Event(description->type());
  std::string sdp;
  description->ToString(&sdp);
  event["sdp"] = sdp;
  Emit(event);
}

}  // namespace

int main(int argc, char** argv) {
  // VP8 is used when no codec argument is given.
  const std::string codec = argc > 1 ? argv[1] : "VP8";
  // ENGINE_FIELD_TRIALS: the engine's field trials, as the server's "-W" gives them.
  static const std::string trials =
      getenv("ENGINE_FIELD_TRIALS") ? getenv("ENGINE_FIELD_TRIALS") : "";
  field_trial::InitFieldTrialsFromString(trials.c_str());
  // Setting ENGINE_LOG to any value raises logging to the info level.
  rtc::LogMessage::LogToDebug(getenv("ENGINE_LOG") ? rtc::LS_INFO
                                                   : rtc::LS_WARNING);
  auto signaling = rtc::Thread::Create();
  signaling->SetName("signaling", nullptr);
  signaling->Start();
  auto worker = rtc::Thread::Create();
  worker->SetName("worker", nullptr);
  worker->Start();

  PeerConnectionFactoryDependencies dependencies;
  dependencies.signaling_thread = signaling.get();
  dependencies.worker_thread = worker.get();
  cricket::MediaEngineDependencies media;
  static FakeAudioDeviceModule adm;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  media.video_encoder_factory =
      std::make_unique<SingleCodecEncoderFactory>(codec);
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  auto factory = CreateModularPeerConnectionFactory(std::move(dependencies));
  if (!factory)
    return 1;

  rtc::scoped_refptr<test::SyntheticVideoSource> video(
      new rtc::RefCountedObject<test::SyntheticVideoSource>(640, 480, 30));
  rtc::scoped_refptr<test::ToneAudioSource> audio(
      new rtc::RefCountedObject<test::ToneAudioSource>(44100, 1));
  Observer observer;
  auto created = factory->CreatePeerConnectionOrError(
      PeerConnectionInterface::RTCConfiguration(),
      PeerConnectionDependencies(&observer));
  if (!created.ok())
    return 1;
  rtc::scoped_refptr<PeerConnectionInterface> pc = created.MoveValue();
  std::unique_ptr<ChannelObserver> local_channel;
  // If the data channel cannot be created, the peer still runs without it, and local_channel stays
  // empty.
  if (auto channel = pc->CreateDataChannelOrError("ServerDataChannel", nullptr);
      channel.ok()) {
    local_channel = std::make_unique<ChannelObserver>(channel.MoveValue());
  }
  pc->AddTrack(factory->CreateVideoTrack(video, "stream_video"), {"stream"});
  pc->AddTrack(factory->CreateAudioTrack("stream_audio", audio.get()),
               {"stream"});

  std::string line;
  while (std::getline(std::cin, line)) {
    Json::Value command;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream stream(line);
    // Lines that are not valid JSON are skipped silently. Commands with an unknown cmd fall
    // through every branch and are also ignored.
    if (!Json::parseFromStream(reader, stream, &command, &errors))
      continue;
    const std::string cmd = command["cmd"].asString();
    if (cmd == "offer" || cmd == "answer") {
      std::unique_ptr<SessionDescriptionInterface> description(
          CreateSessionDescription(cmd, command["sdp"].asString(), nullptr));
      if (!description) {
        Json::Value event = Event("error");
        event["text"] = "cannot parse the " + cmd;
        Emit(event);
        continue;
      }
      // The second argument is false for the browser's description and true for this peer's own,
      // as the calls below show.
      const std::string result =
          test::SetDescription(pc.get(), false, std::move(description));
      if (!result.empty()) {
        Json::Value event = Event("error");
        event["text"] = result;
        Emit(event);
        continue;
      }
      if (cmd == "answer") {
        Emit(Event("answerSet"));
        continue;
      }
      // The answer is emitted before it is applied locally, so the browser gets it even if the
      // local set fails; that failure follows as an error event.
      std::unique_ptr<SessionDescriptionInterface> answer =
          test::CreateDescription(pc.get(), false);
      if (!answer)
        continue;
      EmitDescription(answer.get());
      ReportFailure(test::SetDescription(pc.get(), true, std::move(answer)));
    } else if (cmd == "createOffer") {
      PeerConnectionInterface::RTCOfferAnswerOptions options;
      // Zero asks for no receive-only media beyond the tracks already added, so the offer is built
      // from this peer's own tracks.
      options.offer_to_receive_video = 0;
      options.offer_to_receive_audio = 0;
      std::unique_ptr<SessionDescriptionInterface> offer =
          test::CreateDescription(pc.get(), true, options);
      if (!offer)
        continue;
      EmitDescription(offer.get());
      ReportFailure(test::SetDescription(pc.get(), true, std::move(offer)));
    } else if (cmd == "candidate") {
      std::unique_ptr<IceCandidateInterface> candidate(CreateIceCandidate(
          command["mid"].asString(), command["index"].asInt(),
          command["candidate"].asString(), nullptr));
      // Candidates that do not parse are dropped without an error event.
      if (candidate)
        pc->AddIceCandidate(candidate.get());
    } else if (cmd == "status") {
      // remoteWidth is also reported, next to the frame and audio block counts.
      Json::Value event = Event("status");
      event["remoteFrames"] = observer.video_sink.frames();
      event["remoteWidth"] = observer.video_sink.width();
      event["remoteAudioBlocks"] = observer.audio_sink.blocks();
      Emit(event);
    } else if (cmd == "close") {
      break;
    }
  }
  // Shutdown also runs when standard input ends. The local observer unregisters before Close, so
  // no data channel callback reaches it afterwards.
  local_channel.reset();
  // Closed first: no callback sets the remote channel once Close returned.
  pc->Close();
  observer.remote_channel.reset();
  // The sinks belong to the observer and are detached before the connection and factory are
  // released, so the tracks do not keep pointers to them.
  observer.DetachSinks();
  pc = nullptr;
  factory = nullptr;
  // The final event tells the reader that shutdown is complete and the process is about to exit
  // with status 0.
  Emit(Event("closed"));
  return 0;
}
