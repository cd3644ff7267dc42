// A viewer's connection on the shared transport against GStreamer's webrtcbin
// as the receiving peer, inside a private network namespace: ICE (lite on our
// side), DTLS, SRTP video, RTCP feedback and the close.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/sdp_document.h"
#include "pc/transport_path/transport_sdp.h"
#include "rtc_base/logging.h"
#include "rtp/rtp_packetizer.h"
#include "transport/shared_transport.h"
#include "transport/transport_connection.h"
#include "transport/connection_observer.h"
#include "transport/webrtcbin_receiver.h"

namespace webrtc::test {
namespace {

using internal::DtlsRole;
using internal::IceCredentials;
using internal::SdpDocument;
using internal::SharedTransport;

// The address of the test namespace (engine/tests/run_in_netns.sh).
constexpr char kLocalAddress[] = "198.18.0.1";
// Used for the send stream, the answered track and the check on key frame requests; the
// thread-count test offsets it per connection.
constexpr uint32_t kVideoSsrc = 0x1234abcd;
// Shared by the RTP send stream and the local answer parameters, so RTCP and SDP carry the same
// name.
constexpr char kCname[] = "transport-test";

// The offered VP8 format of the video section.
std::optional<internal::TransportSendTrack> Vp8Track(const SdpDocument& offer) {
  // Returns the first VP8 codec of the first video section that offers one, or nullopt if no
  // section does. The payload type is copied from the offer so the answer uses the receiver's
  // numbering, while the clock rate is always 90000.
  for (const internal::SdpMediaSection& section : offer.media) {
    if (section.media != "video")
      continue;
    for (const internal::SdpCodec& offered : section.Codecs()) {
      if (offered.name != "VP8")
        continue;
      internal::TransportSendTrack track;
      track.mid = section.Mid();
      track.codec.kind = internal::MediaKind::kVideo;
      track.codec.name = "VP8";
      track.codec.payload_type = offered.payload_type;
      track.codec.clock_rate = 90000;
      // Lets the receiver send both NACKs and PLIs; the PLI path is what the first test checks.
      track.codec.feedback = {"nack", "nack pli"};
      track.ssrc = kVideoSsrc;
      track.stream_id = "stream";
      track.track_id = "video";
      return track;
    }
  }
  return std::nullopt;
}

// Counts the process's threads as the entries of /proc/self/task; if the directory cannot be
// opened, it returns 0.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      // Skips the "." and ".." entries, so only thread ids are counted.
      if (entry->d_name[0] != '.')
        ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Feeds the connection with encoded frames until stopped; forces a key
// frame when asked (as the shared encoder does on a viewer's request).
class FrameFeeder {
 public:
  // The thread starts in the initializer list, so it runs with the other members already built;
  // this relies on thread_ being declared after connection_ and the atomics.
  explicit FrameFeeder(std::shared_ptr<TransportConnection> connection)
      : connection_(std::move(connection)), thread_([this] { Run(); }) {}
  // Run checks stop_ only between frames, so the join waits for the frame in progress to be sent.
  ~FrameFeeder() {
    stop_ = true;
    thread_.join();
  }
  // The request is latched until the next frame, so several requests before that frame give a
  // single key frame.
  void RequestKeyFrame() { key_frame_wanted_ = true; }
  int frames_fed() const { return frames_fed_; }

 private:
  void Run() {
    Vp8TestEncoder encoder;
    Vp8TestEncoder::Frame frame;
    const auto packetizer = internal::RtpPacketizer::Create(
        "VP8", internal::RtpPacketizer::kDefaultMaxPayloadSize);
    // Ends when asked to stop or when the encoder has no further frame.
    while (!stop_ && encoder.Next(&frame)) {
      // exchange clears the flag in the same step it is read, so a request made while a frame is
      // being encoded is kept for the next one.
      if (key_frame_wanted_.exchange(false))
        encoder.ForceKeyFrame();
      connection_->SendFrame(
          kVideoSsrc,
          std::make_shared<const std::vector<internal::RtpPayload>>(
              packetizer->Packetize(frame.data, frame.key_frame)),
          frame.rtp_timestamp);
      ++frames_fed_;
    }
  }

  std::shared_ptr<TransportConnection> connection_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> key_frame_wanted_{false};
  std::atomic<int> frames_fed_{0};
  std::thread thread_;
};

class TransportConnectionWebRtcBinTest : public ::testing::Test {
 protected:
  // GStreamer is initialised once per suite, before any receiver is built.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // A transport that cannot bind kLocalAddress skips every test, including the one that builds no
  // receiver.
  void SetUp() override {
    std::string error;
    SharedTransport::Config config;
    config.addresses = {kLocalAddress};
    transport_ = SharedTransport::Create(config, &error);
    if (!transport_)
      GTEST_SKIP() << "no " << kLocalAddress << " here (" << error
                   << "): run inside engine/tests/run_in_netns.sh";
  }

  // Answers the receiver's offer with a started connection sending VP8.
  std::shared_ptr<TransportConnection> Connect(WebRtcBinReceiver* receiver,
                                               ConnectionObserver* observer) {
    // The receiver's offer is parsed and checked, its VP8 track is picked, and its ICE and DTLS
    // parameters build the connection. The connection is started, and then an answer built from
    // our credentials, certificate and candidates is handed back.
    const std::string offer_text = receiver->CreateOffer();
    std::string error;
    std::optional<SdpDocument> offer = SdpDocument::Parse(offer_text, &error);
    EXPECT_TRUE(offer) << error << "\n" << offer_text;
    if (!offer)
      return nullptr;
    const std::optional<std::string> refusal =
        internal::WhyTransportCannotAnswer(*offer);
    // The message is streamed only when the expectation fails, so *refusal is read only when it
    // holds a reason.
    EXPECT_FALSE(refusal) << *refusal << "\n" << offer_text;
    std::optional<internal::TransportSendTrack> track = Vp8Track(*offer);
    EXPECT_TRUE(track) << offer_text;
    // EXPECT rather than ASSERT reports both failures; the caller ASSERTs on the nullptr.
    if (refusal || !track)
      return nullptr;
    const internal::TransportOfferInfo info =
        internal::ReadTransportOffer(*offer);

    TransportConnection::Config config;
    config.local_ice = IceCredentials::Generate();
    config.remote_ice_ufrag = info.ice_ufrag;
    config.remote_ice_pwd = info.ice_pwd;
    // The DTLS role follows the offer's setup as ReadTransportOffer reads it.
    config.dtls_role =
        info.we_are_dtls_client ? DtlsRole::kClient : DtlsRole::kServer;
    config.remote_fingerprint_algorithm = info.fingerprint_algorithm;
    config.remote_fingerprint = info.fingerprint;
    // SCTP is enabled only when the offer has a data channel section.
    config.data_channels = info.data_channel_mid.has_value();
    config.remote_sctp_port = info.remote_sctp_port;
    config.remote_max_message_size = info.remote_max_message_size;
    std::shared_ptr<TransportConnection> connection =
        transport_->CreateConnection(config, observer->MakeCallbacks());
    TransportConnection::SendStreamConfig stream;
    stream.rtp.ssrc = kVideoSsrc;
    stream.rtp.payload_type = static_cast<uint8_t>(track->codec.payload_type);
    stream.rtp.clock_rate = 90000;
    stream.rtp.cname = kCname;
    stream.rtp.nack = true;
    connection->AddSendStream(stream);
    // The stream is added and the connection started before the receiver has the answer, so it is
    // already running when the receiver acts on it.
    connection->Start();

    internal::TransportLocalParameters local;
    local.session_id = "4611731400430051336";
    local.ice_ufrag = config.local_ice.ufrag;
    local.ice_pwd = config.local_ice.pwd;
    // Every connection shares the transport's certificate, so its fingerprint goes into the
    // answer.
    local.fingerprint_algorithm =
        transport_->certificate()->fingerprint_algorithm();
    local.fingerprint = transport_->certificate()->fingerprint();
    local.cname = kCname;
    // Each bound address of the transport becomes one host candidate.
    for (const internal::UdpAddress& address : transport_->local_addresses())
      local.candidates.push_back({address.ip(), address.port()});
    // Only the VP8 track is answered.
    const std::string answer =
        internal::BuildTransportAnswer(*offer, local, {*track});
    EXPECT_TRUE(receiver->SetAnswer(answer)) << answer;
    // Setting DUMP_SDP prints both descriptions to stderr for debugging.
    if (getenv("DUMP_SDP"))
      fprintf(stderr, "OFFER:\n%s\nANSWER:\n%s\n", offer_text.c_str(),
              answer.c_str());
    return connection;
  }

  std::unique_ptr<SharedTransport> transport_;
};

using State = TransportConnection::State;

TEST_F(TransportConnectionWebRtcBinTest,
       VideoIsDecodedKeyFramesAreRequestedAndCloseSaysBye) {
  WebRtcBinReceiver receiver({});
  ConnectionObserver observer;
  std::shared_ptr<TransportConnection> connection =
      Connect(&receiver, &observer);
  ASSERT_TRUE(connection);
  // Frames are fed from the start, before the connection is up.
  FrameFeeder feeder(connection);

  // The WaitFor calls in these tests return false when the predicate never holds; the message
  // reports our last state as an integer.
  ASSERT_TRUE(observer.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected;
  })) << "our state " << static_cast<int>(observer.seen().state);
  EXPECT_EQ(observer.seen().ice_state, IceLiteAgent::State::kConnected);
  // A new viewer starts with a key frame.
  feeder.RequestKeyFrame();
  EXPECT_TRUE(receiver.WaitFor([](const WebRtcBinReceiver::Observed& seen) {
    return seen.ice_connected && seen.connected;
  }));
  // 30 decoded frames show that SRTP is decrypted and decoded end to end.
  EXPECT_TRUE(receiver.WaitFor([](const WebRtcBinReceiver::Observed& seen) {
    return seen.frames_decoded >= 30;
  })) << "decoded " << receiver.observed().frames_decoded << " of "
      << feeder.frames_fed();

  // The receiver's decoder asks for a key frame: a PLI reaches us.
  const size_t requests_before = observer.seen().key_frame_requests.size();
  receiver.RequestKeyFrame();
  EXPECT_TRUE(observer.WaitFor([&](const ConnectionObserver::Seen& seen) {
    return seen.key_frame_requests.size() > requests_before;
  }));
  // The latest request names the only send stream.
  EXPECT_EQ(observer.seen().key_frame_requests.back(), kVideoSsrc);

  TransportConnection::Stats stats = connection->GetStats();
  EXPECT_EQ(stats.state, State::kConnected);
  // At least 30 frames went out, each in at least one packet; the byte bound asks for more than
  // 100 bytes per packet on average.
  EXPECT_GT(stats.packets_sent, 30u);
  EXPECT_GT(stats.bytes_sent, 30u * 100);
  // Incoming packets here are the receiver's RTCP, including the PLI just counted.
  EXPECT_GT(stats.packets_received, 0u);
  EXPECT_GT(stats.plis_received, 0u);
  EXPECT_NE(stats.last_packet_received_ms, 0);
  ASSERT_TRUE(stats.local_address);
  // The local address is the transport's first bound address in ToString form.
  EXPECT_EQ(*stats.local_address,
            transport_->local_addresses().front().ToString());
  EXPECT_TRUE(stats.remote_address);

  // Close sends BYE; nothing reaches the callbacks after it, though frames
  // keep coming and the receiver keeps talking.
  connection->Close();
  // Taken right after Close; later callbacks would raise it.
  const int callbacks_at_close = observer.seen().callbacks;
  EXPECT_TRUE(receiver.WaitFor([](const WebRtcBinReceiver::Observed& seen) {
    return seen.byes > 0;
  }));
  // A PLI sent after close must not reach the observer, and the second Close must be harmless.
  receiver.RequestKeyFrame();
  connection->Close();
  EXPECT_EQ(connection->GetStats().state, State::kClosed);
  EXPECT_EQ(observer.seen().callbacks, callbacks_at_close);
}

TEST_F(TransportConnectionWebRtcBinTest, DataChannelTextGoesBothWays) {
  WebRtcBinReceiver receiver({.data_channel = true});
  ConnectionObserver observer;
  std::shared_ptr<TransportConnection> connection =
      Connect(&receiver, &observer);
  ASSERT_TRUE(connection);
  // Opened before the association is up, as a peer connection does.
  const std::optional<uint16_t> ours =
      connection->OpenDataChannel("from-server", {});
  ASSERT_TRUE(ours);

  // Our channel counts as open once the association is up.
  ASSERT_TRUE(observer.WaitFor([&](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected && !seen.open_channels.empty();
  }));
  // The id returned by OpenDataChannel is the one reported as open.
  EXPECT_EQ(observer.seen().open_channels.front(), *ours);
  const std::string text = "hello from the server";
  connection->SendData(*ours, false,
                       std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(receiver.WaitFor([&](const WebRtcBinReceiver::Observed& seen) {
    // The receiver sees our label and the text we sent.
    return seen.remote_channel_label == "from-server" && !seen.texts.empty();
  }));
  EXPECT_EQ(receiver.observed().texts.front(), text);

  // Waits for the receiver's own channel before it sends on it.
  ASSERT_TRUE(receiver.WaitFor([](const WebRtcBinReceiver::Observed& seen) {
    return seen.channel_open;
  }));
  receiver.SendText("hello from the receiver");
  EXPECT_TRUE(observer.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.texts.empty();
  }));
  const ConnectionObserver::Seen seen = observer.seen();
  // The receiver opened exactly one channel of its own, labelled "from-receiver".
  ASSERT_EQ(seen.remote_channels.size(), 1u);
  EXPECT_EQ(seen.remote_channels.front(), "from-receiver");
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts.front(), "hello from the receiver");
  connection->Close();
}

TEST_F(TransportConnectionWebRtcBinTest, ConnectionsHaveNoThreadOfTheirOwn) {
  const int threads_before = ThreadCount();
  ConnectionObserver observer;
  std::vector<std::shared_ptr<TransportConnection>> connections;
  // No peer answers these 50 connections; the remote fingerprint is our own certificate's, so none
  // of them ever connects.
  for (int i = 0; i < 50; ++i) {
    TransportConnection::Config config;
    config.local_ice = IceCredentials::Generate();
    config.remote_ice_ufrag = "remote";
    config.remote_ice_pwd = "remote-password-of-24-ch";
    config.remote_fingerprint_algorithm = "sha-256";
    config.remote_fingerprint = transport_->certificate()->fingerprint();
    config.data_channels = true;
    connections.push_back(
        transport_->CreateConnection(config, observer.MakeCallbacks()));
    TransportConnection::SendStreamConfig stream;
    // Each connection gets a distinct SSRC; only the SSRC is set on its stream.
    stream.rtp.ssrc = kVideoSsrc + i;
    connections.back()->AddSendStream(stream);
    connections.back()->Start();
    connections.back()->OpenDataChannel("channel", {});
  }
  // Creating, starting and opening a channel on 50 connections adds no thread.
  EXPECT_EQ(ThreadCount(), threads_before);
  RTC_LOG(LS_INFO) << "sizeof(TransportConnection) "
                   << sizeof(TransportConnection);
  // Closed from several threads at once, twice each.
  std::vector<std::thread> closers;
  // Four threads each close all 50 connections, so every connection gets four concurrent Close
  // calls.
  for (int t = 0; t < 4; ++t) {
    closers.emplace_back([&connections] {
      for (const auto& connection : connections)
        connection->Close();
    });
  }
  for (std::thread& closer : closers)
    closer.join();
  for (const auto& connection : connections)
    EXPECT_EQ(connection->GetStats().state, State::kClosed);
  // None of these connections ever reached a callback, not even through its close.
  EXPECT_EQ(observer.seen().callbacks, 0);
}

}  // namespace
}  // namespace webrtc::test
