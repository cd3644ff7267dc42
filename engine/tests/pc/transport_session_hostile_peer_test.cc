// A session on the shared transport against viewers that abuse its data
// channels: one opens and closes channels in a loop, one sends messages
// faster than the signaling thread takes them (both scripted, in a process of
// their own: engine_hostile_sctp_peer), one opens channels beyond the bounds
// (an engine peer connection over webrtcbin). The session's tasks for the
// signaling thread go through the test, which can hold them as a busy
// signaling thread would. Runs inside a private network namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "pc/sdp_document.h"
#include "pc/test_peer.h"
#include "pc/transport_sdp_offers.h"
#include "pc/transport_path/transport_session.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"
#include "test_support/sanitizers.h"
#include "transport/scripted_peer.h"
#include "transport/sctp_association.h"
#include "transport/shared_transport.h"

extern char** environ;

namespace webrtc::test {
namespace {

using internal::SctpAssociation;
using internal::TransportSession;
using namespace std::chrono_literals;

// A channel's state and what it received, waited for without polling.
class ChannelWatcher : public DataChannelObserver {
 public:
  explicit ChannelWatcher(rtc::scoped_refptr<DataChannelInterface> channel)
      : channel_(std::move(channel)) {
    channel_->RegisterObserver(this);
  }
  ~ChannelWatcher() override { channel_->UnregisterObserver(); }

  void OnStateChange() override {
    Notify([] {});
  }
  void OnMessage(const DataBuffer& buffer) override {
    Notify([&] {
      if (!buffer.data.empty() && buffer.data.data()[0] != next_byte_)
        out_of_order_ = true;
      next_byte_ = static_cast<uint8_t>(next_byte_ + 1);
      bytes_ += buffer.size();
    });
  }

  bool WaitForState(DataChannelInterface::DataState state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s,
                             [&] { return channel_->state() == state; });
  }
  bool WaitForBytes(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return bytes_ >= bytes; });
  }
  uint64_t bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  bool out_of_order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_of_order_;
  }
  DataChannelInterface* channel() const { return channel_.get(); }

 private:
  template <typename F>
  void Notify(F&& update) {
    std::lock_guard<std::mutex> lock(mutex_);
    update();
    changed_.notify_all();
  }

  const rtc::scoped_refptr<DataChannelInterface> channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t bytes_ = 0;
  uint8_t next_byte_ = 0;
  bool out_of_order_ = false;
};

// The session's tasks for the signaling thread, passed on or held.
class SignalingGate {
 public:
  explicit SignalingGate(rtc::Thread* signaling) : signaling_(signaling) {}

  TransportSession::Post MakePost() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (holding_) {
        held_.push_back(std::move(task));
        max_held_ = std::max(max_held_, held_.size());
        return;
      }
      PostLocked(std::move(task));
    };
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  // The held tasks go first, in order.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    for (std::function<void()>& task : held_)
      PostLocked(std::move(task));
    held_.clear();
  }
  // Signaling thread: tasks still queued do nothing once the session is gone.
  void Shut() { open_->store(false); }
  size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  size_t max_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_held_;
  }

 private:
  void PostLocked(std::function<void()> task) {
    signaling_->PostTask([open = open_, task = std::move(task)] {
      if (open->load())
        task();
    });
  }

  rtc::Thread* const signaling_;
  const std::shared_ptr<std::atomic<bool>> open_ =
      std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  bool holding_ = false;
  std::deque<std::function<void()>> held_;
  size_t max_held_ = 0;
};

// The hostile viewer's process, talked to line by line.
class HostilePeerProcess {
 public:
  explicit HostilePeerProcess(const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> argv_strings = {ENGINE_HOSTILE_SCTP_PEER};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_strings)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  ~HostilePeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0)
      close(to_);
    if (from_ >= 0)
      close(from_);
  }
  HostilePeerProcess(const HostilePeerProcess&) = delete;
  HostilePeerProcess& operator=(const HostilePeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(to_, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  // The next line, or nothing once the process ended or after the time-out.
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd poll_fd{from_, POLLIN, 0};
      if (left.count() <= 0 ||
          poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[256];
      const ssize_t size = read(from_, chunk, sizeof(chunk));
      if (size <= 0)
        return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(size));
    }
  }
  // The exit status once it ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

constexpr bool kResidentMemoryCounts = !kUnderAddressSanitizer;

// This process's resident memory.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A browser's viewer offer with the scripted peer's credentials.
std::string HostilePeerOffer(const std::string& fingerprint) {
  std::string offer = internal::testing::kChromiumViewerOffer;
  offer =
      std::regex_replace(offer, std::regex("a=ice-ufrag:[^\r]*"),
                         std::string("a=ice-ufrag:") + ScriptedPeer::kUfrag);
  offer = std::regex_replace(offer, std::regex("a=ice-pwd:[^\r]*"),
                             std::string("a=ice-pwd:") + ScriptedPeer::kPwd);
  return std::regex_replace(offer, std::regex("a=fingerprint:[^\r]*"),
                            "a=fingerprint:sha-256 " + fingerprint);
}

std::string AttributeOf(const std::string& description,
                        const std::string& name) {
  std::smatch match;
  std::regex_search(description, match, std::regex("a=" + name + ":([^\r]*)"));
  return match.size() > 1 ? match[1].str() : "";
}

class TransportSessionHostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        "WebRTC-Engine-IceLocalAddresses/127.0.0.1/");
    engine_ = std::make_unique<TestEngine>();
    ASSERT_TRUE(engine_->factory);
    std::string error;
    transport_ =
        internal::CreateSharedTransport({"127.0.0.1"}, 0, 65535, {}, &error);
    ASSERT_TRUE(transport_) << error;
    gate_ = std::make_unique<SignalingGate>(signaling());
  }

  void TearDown() override {
    hostile_.reset();
    remote_.reset();
    first_.reset();
    if (session_) {
      signaling()->BlockingCall([&] {
        gate_->Shut();
        session_->Close();
      });
    }
    if (viewer_.pc) {
      viewer_.Detach();
      viewer_.pc->Close();
    }
    signaling()->BlockingCall([&] { session_.reset(); });
    viewer_.pc = nullptr;
    transport_.reset();
    engine_.reset();
  }

  // The viewer offers to receive video, with a channel; the session answers
  // (no track: the video section is inactive) and the channel opens.
  void Connect() {
    auto result = engine_->factory->CreatePeerConnectionOrError(
        {}, PeerConnectionDependencies(&viewer_));
    ASSERT_TRUE(result.ok()) << result.error().message();
    viewer_.pc = result.MoveValue();
    auto channel = viewer_.pc->CreateDataChannelOrError("first", nullptr);
    ASSERT_TRUE(channel.ok());
    first_ = std::make_unique<ChannelWatcher>(channel.value());

    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 1;
    std::unique_ptr<SessionDescriptionInterface> offer =
        CreateDescription(viewer_.pc.get(), true, options);
    ASSERT_TRUE(offer);
    std::string offer_text;
    offer->ToString(&offer_text);
    ASSERT_EQ(SetDescription(viewer_.pc.get(), true, std::move(offer)), "");
    const std::string answer = Answer(offer_text);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(SetDescription(
                  viewer_.pc.get(), false,
                  std::unique_ptr<SessionDescriptionInterface>(
                      CreateSessionDescription("answer", answer, nullptr))),
              "");
    ASSERT_TRUE(first_->WaitForState(DataChannelInterface::kOpen));
  }

  // The hostile viewer's process against a session answering its offer;
  // what the session posts is held until Release when `hold`.
  void StartHostilePeer(const std::string& mode, uint64_t count, bool hold) {
    const internal::UdpAddress server = transport_->local_addresses().front();
    hostile_ = std::make_unique<HostilePeerProcess>(std::vector<std::string>{
        server.ip(), std::to_string(server.port()),
        transport_->certificate()->fingerprint(), mode, std::to_string(count)});
    ASSERT_TRUE(hostile_->started());
    const std::optional<std::string> line = hostile_->ReadLine();
    ASSERT_TRUE(line && line->starts_with("fingerprint ")) << line.value_or("");
    const std::string answer =
        Answer(HostilePeerOffer(line->substr(strlen("fingerprint "))));
    ASSERT_FALSE(answer.empty());
    if (hold)
      gate_->Hold();
    hostile_->WriteLine(AttributeOf(answer, "ice-ufrag") + " " +
                        AttributeOf(answer, "ice-pwd"));
  }

  // The session's answer to `offer_text`; empty when it cannot answer.
  std::string Answer(const std::string& offer_text) {
    std::string error;
    std::optional<internal::SdpDocument> document =
        internal::SdpDocument::Parse(offer_text, &error);
    EXPECT_TRUE(document) << error;
    if (!document || internal::WhyTransportSessionCannotAnswer(*document))
      return "";

    TransportSession::Events events;
    events.on_remote_channel =
        [this](rtc::scoped_refptr<DataChannelInterface> remote) {
          // The loop's channels are let go at once; the others are watched.
          if (remote->label() != kUnwatchedLabel)
            remote_ = std::make_unique<ChannelWatcher>(remote);
        };
    std::string answer;
    signaling()->BlockingCall([&] {
      session_ = internal::CreateTransportSession(
          transport_, *document, signaling(), gate_->MakePost(),
          std::move(events));
      answer = session_->CreateAnswer();
      session_->Start();
    });
    return answer;
  }

  // The watcher of the peer's channel of this label, once announced.
  ChannelWatcher* WaitForRemoteChannel(const std::string& label) {
    ChannelWatcher* watcher = nullptr;
    WaitFor([&] {
      watcher = signaling()->BlockingCall([&] {
        return remote_ && remote_->channel()->label() == label ? remote_.get()
                                                               : nullptr;
      });
      return watcher != nullptr;
    });
    return watcher;
  }

  size_t SessionChannels() {
    return signaling()->BlockingCall(
        [&] { return session_->data_channels().size(); });
  }
  TransportSession::DataChannelCounts SessionCounts() {
    return signaling()->BlockingCall(
        [&] { return session_->data_channel_counts(); });
  }

  // The hostile peer's cycles use it too.
  static constexpr char kUnwatchedLabel[] = "cycle";
  rtc::Thread* signaling() const { return engine_->signaling.get(); }

  std::unique_ptr<TestEngine> engine_;
  std::shared_ptr<internal::SharedTransport> transport_;
  std::unique_ptr<SignalingGate> gate_;
  TestPeer viewer_;
  std::unique_ptr<ChannelWatcher> first_;
  std::unique_ptr<TransportSession> session_;
  std::unique_ptr<ChannelWatcher> remote_;  // signaling thread
  std::unique_ptr<HostilePeerProcess> hostile_;
};

// Closed channels are released: the session keeps those in use, and counts;
// its memory stays flat.
TEST_F(TransportSessionHostilePeerTest,
       ChannelsOpenedAndClosedInALoopAreReleased) {
  constexpr int kCycles = 10000;
  StartHostilePeer("cycles", kCycles, false);
  size_t first_resident = 0;
  size_t most_resident = 0;
  for (std::optional<std::string> line = hostile_->ReadLine();
       line && *line != "done"; line = hostile_->ReadLine()) {
    ASSERT_TRUE(line->starts_with("progress ")) << *line;
    ASSERT_LE(SessionChannels(), 1u) << *line;
    const size_t resident = ResidentBytes();
    first_resident = first_resident ? first_resident : resident;
    most_resident = std::max(most_resident, resident);
  }
  hostile_->WriteLine("bye");
  ASSERT_EQ(hostile_->Wait(), 0);
  // The session hears the last close after the peer.
  ASSERT_TRUE(WaitFor([&] { return SessionCounts().closed == kCycles; }))
      << SessionCounts().closed;
  EXPECT_EQ(SessionCounts().opened, kCycles);
  EXPECT_EQ(SessionChannels(), 0u);
  if (kResidentMemoryCounts) {
    EXPECT_LT(most_resident - first_resident, 2u * 1024 * 1024);
  }
}

// A channel beyond the bounds is refused: the viewer sees it close, and the
// session never hears of it.
TEST_F(TransportSessionHostilePeerTest, ChannelsBeyondTheBoundsAreRefused) {
  if (kUnderThreadSanitizer) {
    GTEST_SKIP() << "the viewer's SCTP holds a lock per channel as it closes "
                    "them, more than ThreadSanitizer can follow";
  }
  Connect();
  auto long_label =
      viewer_.pc->CreateDataChannelOrError(std::string(2000, 'x'), nullptr);
  ASSERT_TRUE(long_label.ok());
  ChannelWatcher refused(long_label.value());
  EXPECT_TRUE(refused.WaitForState(DataChannelInterface::kClosed));

  std::vector<std::unique_ptr<ChannelWatcher>> kept;
  while (kept.size() + 1 < SctpAssociation::kMaxChannels) {
    auto result =
        viewer_.pc->CreateDataChannelOrError(kUnwatchedLabel, nullptr);
    ASSERT_TRUE(result.ok());
    kept.push_back(std::make_unique<ChannelWatcher>(result.value()));
    ASSERT_TRUE(kept.back()->WaitForState(DataChannelInterface::kOpen))
        << kept.size();
  }
  auto beyond = viewer_.pc->CreateDataChannelOrError(kUnwatchedLabel, nullptr);
  ASSERT_TRUE(beyond.ok());
  ChannelWatcher one_too_many(beyond.value());
  EXPECT_TRUE(one_too_many.WaitForState(DataChannelInterface::kClosed));
  EXPECT_EQ(SessionChannels(), SctpAssociation::kMaxChannels);
  EXPECT_EQ(SessionCounts().opened,
            static_cast<int>(SctpAssociation::kMaxChannels));
  // The session opens none of its own beyond the bound either.
  EXPECT_FALSE(signaling()->BlockingCall(
      [&] { return session_->CreateDataChannel("mine", {}); }));
}

// With the signaling thread stalled, what waits for it stays under the bound:
// the window closed, and the peer holds the rest. Once the signaling thread
// runs, all of 100 MB sent as fast as possible arrives, in order, and the
// server's memory stays within a few megabytes.
TEST_F(TransportSessionHostilePeerTest,
       MessagesWaitingForTheSignalingThreadAreBounded) {
  constexpr uint64_t kFloodBytes = 100 * 1024 * 1024;
  constexpr size_t kMessageSize = 64 * 1024;
  // The tasks of the messages that fit, and a few of other events.
  constexpr size_t kMaxHeld =
      SctpAssociation::kMaxUnconsumedBytes /
          (kMessageSize + SctpAssociation::kReceivedMessageCost) +
      8;
  const size_t resident_before = ResidentBytes();
  StartHostilePeer("flood", kFloodBytes, true);
  ASSERT_TRUE(WaitFor([&] { return gate_->held() + 16 >= kMaxHeld; }, 30s))
      << gate_->held();
  // Nothing more comes while the signaling thread stalls.
  WaitFor([&] { return gate_->held() > kMaxHeld; }, 2s);
  EXPECT_LE(gate_->max_held(), kMaxHeld);

  gate_->Release();
  ChannelWatcher* received = WaitForRemoteChannel("flood");
  ASSERT_TRUE(received);
  size_t most_resident = ResidentBytes();
  for (std::optional<std::string> line = hostile_->ReadLine();
       line && *line != "done"; line = hostile_->ReadLine()) {
    most_resident = std::max(most_resident, ResidentBytes());
  }
  ASSERT_TRUE(received->WaitForBytes(kFloodBytes)) << received->bytes();
  hostile_->WriteLine("bye");
  EXPECT_EQ(hostile_->Wait(), 0);
  EXPECT_FALSE(received->out_of_order());
  if (kResidentMemoryCounts) {
    EXPECT_LT(static_cast<int64_t>(most_resident) -
                  static_cast<int64_t>(resident_before),
              10 * 1024 * 1024);
  }
}

}  // namespace
}  // namespace webrtc::test
