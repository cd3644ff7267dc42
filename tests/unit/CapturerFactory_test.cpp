// "rtp://" URLs: the SDP text each becomes, and what the client library reads from that text
// (medium, payload type, codec, clock rate, channels, port) or how it refuses it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CapturerFactory.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "streamkit/BasicTaskScheduler.h"
#include "streamkit/BasicUsageEnvironment.h"
#include "streamkit/MediaSession.h"

namespace {

// The one session that the client library reads from the SDP.
struct Session {
  const char* codec;
  unsigned payloadType;
  unsigned rate;
  unsigned channels;
  const char* host;
  unsigned short port;
};

struct RtpUrlCase {
  const char* url;
  const char* media;
  const char* sdp;
  std::optional<Session> session;
  // A refusal: the toolkit's result message, or "" when it passes over the m= line (no session).
  const char* refusal;
};

TEST(CapturerFactoryTest, RtpUrlBecomesTheSdpOfOneSessionOrIsRefused) {
  const std::vector<RtpUrlCase> cases = {
      // Payload type 96 and H.264 by default; a video clock rate of 90 kHz when none is given.
      {"rtp://127.0.0.1:5004", "video",
       "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n",
       Session{"H264", 96, 90000, 1, "127.0.0.1", 5004}, nullptr},
      {"rtp://127.0.0.1:5004/97", "video",
       "m=video 5004 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 H264\r\n",
       Session{"H264", 97, 90000, 1, "127.0.0.1", 5004}, nullptr},
      {"rtp://127.0.0.1:5004/97/H265", "video",
       "m=video 5004 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 H265\r\n",
       Session{"H265", 97, 90000, 1, "127.0.0.1", 5004}, nullptr},
      {"rtp://127.0.0.1:5004/98/VP9/90000", "video",
       "m=video 5004 RTP/AVP 98\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:98 VP9/90000\r\n",
       Session{"VP9", 98, 90000, 1, "127.0.0.1", 5004}, nullptr},
      {"rtp://10.1.2.3:6000/26/JPEG/90000", "video",
       "m=video 6000 RTP/AVP 26\r\nc=IN IP4 10.1.2.3\r\na=rtpmap:26 JPEG/90000\r\n",
       Session{"JPEG", 26, 90000, 1, "10.1.2.3", 6000}, nullptr},
      // Audio: rate and channels pass through; the codec name is read in any case.
      {"rtp://127.0.0.1:5006/0/PCMU/8000", "audio",
       "m=audio 5006 RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:0 PCMU/8000\r\n",
       Session{"PCMU", 0, 8000, 1, "127.0.0.1", 5006}, nullptr},
      {"rtp://127.0.0.1:5006/111/opus/48000/2", "audio",
       "m=audio 5006 RTP/AVP 111\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:111 opus/48000/2\r\n",
       Session{"OPUS", 111, 48000, 2, "127.0.0.1", 5006}, nullptr},
      {"rtp://127.0.0.1:5006/96/MPEG4-GENERIC/44100/2", "audio",
       "m=audio 5006 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 MPEG4-GENERIC/44100/2\r\n",
       Session{"MPEG4-GENERIC", 96, 44100, 2, "127.0.0.1", 5006}, nullptr},
      // A line break ends the codec: nothing after it reaches the SDP.
      {"rtp://127.0.0.1:5004/96/H264\nm=audio 9 RTP/AVP 0", "video",
       "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n",
       Session{"H264", 96, 90000, 1, "127.0.0.1", 5004}, nullptr},
      // Refused: an empty payload type, codec or port, numbers out of range.
      {"rtp://127.0.0.1:5004/", "video",
       "m=video 5004 RTP/AVP \r\nc=IN IP4 127.0.0.1\r\na=rtpmap: H264\r\n", std::nullopt, ""},
      {"rtp://127.0.0.1:5004/97/", "video",
       "m=video 5004 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 \r\n", std::nullopt,
       "Unknown codec name for RTP payload type 97"},
      {"rtp://127.0.0.1", "video",
       "m=video  RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n", std::nullopt, ""},
      {"rtp://", "video", "m=video  RTP/AVP 96\r\nc=IN IP4 \r\na=rtpmap:96 H264\r\n",
       std::nullopt, ""},
      {"rtp://127.0.0.1:70000", "video",
       "m=video 70000 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n", std::nullopt,
       ""},
      {"rtp://127.0.0.1:5004/300/H264/90000", "video",
       "m=video 5004 RTP/AVP 300\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:300 H264/90000\r\n",
       std::nullopt, ""},
      // Not an "rtp://" URL, the scheme compared as written: no SDP at all.
      {"http://127.0.0.1:5004", "video", "", std::nullopt, nullptr},
      {"RTP://127.0.0.1:5004", "video", "", std::nullopt, nullptr},
  };
  const std::unique_ptr<BasicTaskScheduler> scheduler(BasicTaskScheduler::createNew(10000));
  const std::unique_ptr<BasicUsageEnvironment> env(BasicUsageEnvironment::createNew(*scheduler));
  for (const RtpUrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string sdp = CapturerFactory::GetSdpFromRtpUrl(c.url, c.media);
    EXPECT_EQ(sdp, c.sdp);
    if (sdp.empty()) continue;

    MediaSession* session = MediaSession::createNew(*env, sdp.c_str());
    if (session == nullptr) {
      EXPECT_FALSE(c.session);
      EXPECT_STREQ(env->getResultMsg(), c.refusal);
      continue;
    }
    MediaSubsessionIterator iter(*session);
    std::vector<const MediaSubsession*> subsessions;
    while (const MediaSubsession* subsession = iter.next()) subsessions.push_back(subsession);
    if (!c.session) {
      EXPECT_STREQ(c.refusal, "") << "refused, yet the session was made";
      EXPECT_TRUE(subsessions.empty());
    } else if (subsessions.size() != 1) {
      ADD_FAILURE() << subsessions.size() << " sessions";
    } else {
      const MediaSubsession& s = *subsessions.front();
      EXPECT_STREQ(s.mediumName(), c.media);
      EXPECT_STREQ(s.codecName(), c.session->codec);
      EXPECT_EQ(s.rtpPayloadFormat(), c.session->payloadType);
      EXPECT_EQ(s.rtpTimestampFrequency(), c.session->rate);
      EXPECT_EQ(s.numChannels(), c.session->channels);
      EXPECT_STREQ(s.connectionEndpointName(), c.session->host);
      EXPECT_EQ(s.clientPortNum(), c.session->port);
    }
    Medium::close(session);
  }
}

// A call without an audio URL uses its video URL for audio too: an "rtp://" URL that names no audio
// codec must make no audio source (it would listen on the video's port). Refused before any
// socket or device is touched, so no audio device module is needed.
TEST(CapturerFactoryTest, RtpUrlIsAnAudioSourceOnlyWhenItNamesAnAudioCodec) {
  const auto decoders = webrtc::CreateBuiltinAudioDecoderFactory();
  for (const char* url : {"rtp://127.0.0.1:5004", "rtp://127.0.0.1:5004/96",
                          "rtp://127.0.0.1:5004/96/H264/90000", "rtp://127.0.0.1:5004/96/VP9",
                          "rtp://127.0.0.1:5004/96/", "rtp://127.0.0.1:5004/96/opusx/48000/2"}) {
    EXPECT_EQ(CapturerFactory::CreateAudioSource(url, {}, std::regex(".*"), nullptr, decoders, nullptr),
              nullptr)
        << url;
  }
}

}  // namespace
