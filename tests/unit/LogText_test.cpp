#include "LogText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PeerConnectionSinks.h"
#include "rtc_base/logging.h"

namespace {

TEST(EscapeForLogTest, KeepsPrintableAsciiAndEscapesEverythingElse) {
  const struct {
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"", ""},
      {"hello, world {\"a\":1} ~", "hello, world {\"a\":1} ~"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      // A backslash the peer sends cannot pass for an escape.
      {"\\n", "\\\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeForLog(c.bytes), c.logged) << c.logged;
}

// A data channel whose label and messages the peer chose.
class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  explicit FakeDataChannel(std::string label) : m_label(std::move(label)) {}
  void RegisterObserver(webrtc::DataChannelObserver*) override {}
  void UnregisterObserver() override {}
  std::string label() const override { return m_label; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override { return kOpen; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  void Close() override {}
  bool Send(const webrtc::DataBuffer&) override { return true; }

 private:
  const std::string m_label;
};

// What a peer's label and messages leave in the log: one line per logged event,
// whatever bytes they hold, and the peer's line breaks shown as escapes.
TEST(DataChannelObserverLogTest, PeerBytesCannotForgeLogLines) {
  const int previous = rtc::LogMessage::GetLogToDebug();
  rtc::LogMessage::LogToDebug(rtc::LS_VERBOSE);
  testing::internal::CaptureStderr();
  {
    PeerConnectionManager::DataChannelObserver observer(
        rtc::make_ref_counted<FakeDataChannel>("chat\n(fake.cpp:1): label line"));
    observer.OnStateChange();
    observer.OnMessage(webrtc::DataBuffer("hi\r\n(fake.cpp:2): message line\x1b[1A"));
    // Longer than the logged prefix: the cut still leaves one line.
    observer.OnMessage(webrtc::DataBuffer(std::string(30, '\n') + std::string(100, 'x')));
  }
  const std::string log = testing::internal::GetCapturedStderr();
  rtc::LogMessage::LogToDebug(previous);

  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("channel:chat\\n(fake.cpp:1): label line state:open"), std::string::npos)
      << log;
  EXPECT_NE(log.find("msg:hi\\r\\n(fake.cpp:2): message line\\x1b[1A"), std::string::npos) << log;
  EXPECT_NE(log.find("xxxx... (130 bytes)"), std::string::npos) << log;
}

}  // namespace
