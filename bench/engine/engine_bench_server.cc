// The engine side of the viewer benchmark: one 640x480@30 source (capture time
// stamped into its top rows) sent to any number of browser viewers, one peer
// connection each, all sharing the source's encoder. Signaling is JSON lines on
// standard input and output, every message tagged with the viewer's "id":
//
//   {"cmd":"offer","id":n,"sdp":"..."}   -> {"type":"answer","id":n,"sdp":...}
//   {"cmd":"candidate","id":n,"mid":..,"index":..,"candidate":..}
//   {"cmd":"close"}                      close every viewer and exit
// Events: {"type":"candidate","id":n,...}, {"type":"ice","id":n,"state":..},
// {"type":"error","id":n,"text":..}.
//
// Usage: engine_bench_server [VP8|VP9|H264]

#include <json/json.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "pc/test_peer.h"
#include "rtc_base/logging.h"
#include "timestamp_video_source.h"

namespace {

using namespace webrtc;  // NOLINT: a benchmark tool

// Emit is called both from the command loop and from observer callbacks on the peer connections'
// threads, so the lines it writes must not interleave.
std::mutex output_mutex;

// One JSON object per line with no indentation, so the reader can split messages at newlines;
// std::endl flushes each event at once.
void Emit(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << Json::writeString(builder, message) << std::endl;
}

// The final "closed" event uses this with id 0.
Json::Value Event(const std::string& type, int id) {
  Json::Value value;
  value["type"] = type;
  value["id"] = id;
  return value;
}

// Offers only the codec under test.
class SingleCodecEncoderFactory : public VideoEncoderFactory {
 public:
  explicit SingleCodecEncoderFactory(std::string name)
      : name_(std::move(name)), builtin_(CreateBuiltinVideoEncoderFactory()) {}
  // Keeps only builtin formats whose name matches exactly; an unknown codec name gives an empty
  // list.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<SdpVideoFormat> formats;
    for (const SdpVideoFormat& format : builtin_->GetSupportedFormats()) {
      if (format.name == name_)
        formats.push_back(format);
    }
    return formats;
  }
  // Passes every request to the builtin factory; only the formats listed above are offered for
  // negotiation.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(
      const SdpVideoFormat& format) override {
    return builtin_->CreateVideoEncoder(format);
  }

 private:
  const std::string name_;
  const std::unique_ptr<VideoEncoderFactory> builtin_;
};

class ViewerObserver : public PeerConnectionObserver {
 public:
  explicit ViewerObserver(int id) : id_(id) {}
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override {}
  void OnIceGatheringChange(
      PeerConnectionInterface::IceGatheringState) override {}
  // Sends each ICE connection state change as an "ice" event, using the state's string name.
  void OnIceConnectionChange(
      PeerConnectionInterface::IceConnectionState state) override {
    Json::Value event = Event("ice", id_);
    event["state"] = std::string(PeerConnectionInterface::AsString(state));
    Emit(event);
  }
  // Sends mid, index and candidate text, the same three fields that the "candidate" command reads
  // back.
  void OnIceCandidate(const IceCandidateInterface* candidate) override {
    Json::Value event = Event("candidate", id_);
    std::string text;
    candidate->ToString(&text);
    event["mid"] = candidate->sdp_mid();
    event["index"] = candidate->sdp_mline_index();
    event["candidate"] = text;
    Emit(event);
  }

 private:
  const int id_;
};

// The observer is held by pointer so its address stays fixed for the peer connection created with
// it; the teardown below closes and releases pc before the map destroys the observers.
struct Viewer {
  std::unique_ptr<ViewerObserver> observer;
  rtc::scoped_refptr<PeerConnectionInterface> pc;
};

void ReportError(int id, const std::string& text) {
  Json::Value event = Event("error", id);
  event["text"] = text;
  Emit(event);
}

}  // namespace

int main(int argc, char** argv) {
  // Codec defaults to VP8; setting ENGINE_LOG raises logging from warnings to info.
  const std::string codec = argc > 1 ? argv[1] : "VP8";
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
  // Static, so it lives for the whole program and outlives the factory that holds a reference to
  // it.
  static FakeAudioDeviceModule adm;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  media.video_encoder_factory =
      std::make_unique<SingleCodecEncoderFactory>(codec);
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  auto factory = CreateModularPeerConnectionFactory(std::move(dependencies));
  if (!factory)
    return 1;

  // One source and one track serve every viewer, so all peer connections share the same frames.
  rtc::scoped_refptr<engine_bench::TimestampVideoSource> source(
      new rtc::RefCountedObject<engine_bench::TimestampVideoSource>(640, 480,
                                                                    30));
  rtc::scoped_refptr<VideoTrackInterface> track =
      factory->CreateVideoTrack(source, "bench_video");
  std::map<int, Viewer> viewers;

  std::string line;
  // Lines that fail to parse are skipped silently, and a missing "id" reads as 0.
  while (std::getline(std::cin, line)) {
    Json::Value command;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream stream(line);
    if (!Json::parseFromStream(reader, stream, &command, &errors))
      continue;
    const std::string cmd = command["cmd"].asString();
    const int id = command["id"].asInt();
    if (cmd == "offer") {
      // Any failure below leaves the entry in the map, so a later offer with the same id also gets
      // "viewer exists".
      if (viewers.count(id)) {
        ReportError(id, "viewer exists");
        continue;
      }
      Viewer& viewer = viewers[id];
      viewer.observer = std::make_unique<ViewerObserver>(id);
      auto created = factory->CreatePeerConnectionOrError(
          PeerConnectionInterface::RTCConfiguration(),
          PeerConnectionDependencies(viewer.observer.get()));
      if (!created.ok()) {
        ReportError(id, "cannot create the peer connection");
        continue;
      }
      viewer.pc = created.MoveValue();
      // The track is added before the remote offer is applied, so the answer created below can
      // include it.
      viewer.pc->AddTrack(track, {"bench"});
      std::unique_ptr<SessionDescriptionInterface> offer(
          CreateSessionDescription("offer", command["sdp"].asString(),
                                   nullptr));
      if (!offer) {
        ReportError(id, "cannot parse the offer");
        continue;
      }
      std::string result = test::SetDescription(viewer.pc.get(), false,
                                                std::move(offer));
      // An empty string means success; any other text is passed on as the error message.
      if (!result.empty()) {
        ReportError(id, result);
        continue;
      }
      std::unique_ptr<SessionDescriptionInterface> answer =
          test::CreateDescription(viewer.pc.get(), false);
      if (!answer) {
        ReportError(id, "no answer");
        continue;
      }
      // The answer is emitted before it is applied locally, so a failure there is reported after
      // the viewer already has it.
      Json::Value event = Event("answer", id);
      std::string sdp;
      answer->ToString(&sdp);
      event["sdp"] = sdp;
      Emit(event);
      result =
          test::SetDescription(viewer.pc.get(), true, std::move(answer));
      if (!result.empty())
        ReportError(id, result);
    } else if (cmd == "candidate") {
      auto found = viewers.find(id);
      // Candidates for unknown viewers, or for viewers whose peer connection was never created,
      // are dropped without an error.
      if (found == viewers.end() || !found->second.pc)
        continue;
      std::unique_ptr<IceCandidateInterface> candidate(CreateIceCandidate(
          command["mid"].asString(), command["index"].asInt(),
          command["candidate"].asString(), nullptr));
      if (candidate)
        found->second.pc->AddIceCandidate(candidate.get());
    } else if (cmd == "close") {
      break;
    }
  }
  // Every connection is closed and released before the map, track and factory, in the reverse
  // order of their creation.
  for (auto& [id, viewer] : viewers) {
    if (viewer.pc)
      viewer.pc->Close();
    viewer.pc = nullptr;
  }
  viewers.clear();
  track = nullptr;
  factory = nullptr;
  // Tells the driver the teardown has finished and the process is about to exit.
  Emit(Event("closed", 0));
  return 0;
}
