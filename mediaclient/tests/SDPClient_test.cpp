#include "SDPClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingCallback.h"

namespace {

class SDPClientTest : public ::testing::Test {
 protected:
  std::string construct(const char* sdp) {
    testing::internal::CaptureStderr();
    client = std::make_unique<SDPClient>(&env, &callback, sdp);
    return testing::internal::GetCapturedStderr();
  }
  std::string destroy() {
    testing::internal::CaptureStderr();
    client.reset();
    return testing::internal::GetCapturedStderr();
  }

  char stop = 0;
  Environment env{stop};
  RecordingCallback callback;
  std::unique_ptr<SDPClient> client;
};

TEST_F(SDPClientTest, RefusedTextIsReportedAndNothingOffered) {
  EXPECT_EQ(construct("garbage"),
            "Failed to create session from \"garbage\" error: Invalid SDP line: garbage\n");
  EXPECT_TRUE(callback.offers.empty());
  EXPECT_EQ(destroy(), "");
}

TEST_F(SDPClientTest, TextWithoutMediaOffersNothingAndWritesNothing) {
  EXPECT_EQ(construct("v=0\r\ns=-\r\n"), "");
  EXPECT_TRUE(callback.offers.empty());
  EXPECT_EQ(destroy(), "");
}

TEST_F(SDPClientTest, OffersEverySubsessionInTheConstructorAndClosesOnlyAcceptedOnes) {
  const std::string video =
      "m=video 0 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264/90000\r\n";
  const std::string unknown = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 FOO/90000\r\n";
  const std::string audio = "m=audio 0 RTP/AVP 0\r\n";
  const std::string console = construct((video + unknown + audio).c_str());
  EXPECT_EQ(console,
            "Start playing sink for \"video/H264\" subsession\n"
            "Failed to create sink for \"video/FOO\" subsession error: RTP payload format unknown "
            "or not supported\n");
  ASSERT_EQ(callback.offers.size(), 2u);
  EXPECT_EQ(callback.offers[0].media, "video");
  EXPECT_EQ(callback.offers[0].codec, "H264");
  EXPECT_EQ(callback.offers[0].sdp, video);
  EXPECT_EQ(callback.offers[0].id.rfind("liveMedia", 0), 0u);
  EXPECT_EQ(callback.offers[1].codec, "PCMU");
  EXPECT_FALSE(callback.offers[1].accepted);
  // The accepted sink made its buffer (and asked for the prefix) before the constructor returned.
  EXPECT_EQ(callback.newBufferIds, std::vector<std::string>{callback.offers[0].id});
  EXPECT_EQ(destroy(), "Close session: video/H264\n");
}

}  // namespace
