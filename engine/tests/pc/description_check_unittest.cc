/*
 * Checks DescriptionCheck::Refusal, which looks at a parsed description and returns a refusal
 * text, or nothing when it takes the description. Each Shape pairs a base SDP text and an optional
 * edit with the text the refusal must contain. ExpectShape parses the text, applies the edit and
 * compares the result. Offers are judged alone: section order against the bundle's first section,
 * SSRCs from 1 to 2^32-1, and at most one direction per section. Answers are judged against
 * kOwnOffer: section count, kinds, mids, bundle membership and first mid, and directions.
 */
#include "pc/description_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "transport_sdp_offers.h"

namespace webrtc::internal {
namespace {

// An offer of ours as webrtcbin writes it: video to send, then a data section
// that only the bundle carries.
constexpr char kOwnOffer[] =
    "v=0\r\n"
    "o=- 1993739577750265991 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=ice-ufrag:Dtu8gYnq913LomsuQy0q0xQxVM1KPS60\r\n"
    "a=ice-pwd:VtJh5ZrVVBphDP6QvDoSTIQev0QZkOh8\r\n"
    "a=rtcp-mux\r\n"
    "a=sendonly\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=ssrc-group:FID 292698181 901351920\r\n"
    "a=ssrc:292698181 cname:user2052724343@host-2ddda71f\r\n"
    "a=ssrc:901351920 cname:user2052724343@host-2ddda71f\r\n"
    "a=mid:video0\r\n"
    "a=fingerprint:sha-256 3B:3D:C9:C6\r\n"
    "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=bundle-only\r\n"
    "a=mid:application1\r\n"
    "a=sctp-port:5000\r\n";

// A browser's answer to it.
constexpr char kBrowserAnswer[] =
    "v=0\r\n"
    "o=- 1840194721530862147 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:AnsW\r\n"
    "a=ice-pwd:d5K0rjbnXQp6N2Eeq1Yh7t4S\r\n"
    "a=fingerprint:sha-256 5E:91:0A:3C\r\n"
    "a=setup:active\r\n"
    "a=mid:video0\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:application1\r\n"
    "a=sctp-port:5000\r\n";

using Edit = std::function<void(SdpDocument&)>;

// A parse failure is recorded, but an empty document is still returned so that the caller can go
// on.
SdpDocument Parsed(const char* text) {
  std::string error;
  std::optional<SdpDocument> document = SdpDocument::Parse(text, &error);
  EXPECT_TRUE(document) << error;
  return document.value_or(SdpDocument());
}

// Rewrites every BUNDLE group line in place and adds none if there is none. With empty `mids` it
// leaves a bare "a=group:BUNDLE".
void SetBundle(SdpDocument& document, const std::string& mids) {
  for (std::string& line : document.session_lines) {
    if (line.starts_with("a=group:BUNDLE"))
      line = "a=group:BUNDLE" + (mids.empty() ? "" : " " + mids);
  }
}

void RemoveBundle(SdpDocument& document) {
  std::erase_if(document.session_lines, [](const std::string& line) {
    return line.starts_with("a=group:BUNDLE");
  });
}

// `to` indexes the list after removal, so MoveSection(d, 2, 0) puts the third section first and
// shifts the other two down by one.
void MoveSection(SdpDocument& document, size_t from, size_t to) {
  SdpMediaSection section = std::move(document.media[from]);
  document.media.erase(document.media.begin() + static_cast<long>(from));
  document.media.insert(document.media.begin() + static_cast<long>(to),
                        std::move(section));
}

// Replaces `from` by `to` in every line of section `index`.
Edit Replace(size_t index, std::string from, std::string to) {
  // Captures by copy so that the Edit can outlive its arguments. Only the first occurrence in each
  // line is replaced.
  return [=](SdpDocument& document) {
    for (std::string& line : document.media[index].lines) {
      if (const size_t at = line.find(from); at != std::string::npos)
        line.replace(at, from.size(), to);
    }
  };
}

Edit Append(size_t index, std::string line) {
  return [=](SdpDocument& document) {
    document.media[index].lines.push_back(line);
  };
}

struct Shape {
  const char* name;
  SdpType type;
  const char* description;
  Edit edit;
  // A part of the refusal; empty when the description is taken.
  const char* refusal;
};

// Browser offers in the shapes browsers write, and in the shapes webrtcbin
// aborts on or reports a critical for.
const Shape kOfferShapes[] = {
    {"Chromium", SdpType::kOffer, testing::kChromiumViewerOffer, nullptr, ""},
    {"Firefox", SdpType::kOffer, testing::kFirefoxOffer, nullptr, ""},
    {"data first without BUNDLE", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     [](SdpDocument& d) {
       // In the Chromium offer, section 2 is the application section with mid 2. Put first with no
       // BUNDLE line, it is taken, because the ordering rule only applies when a bundle exists.
       MoveSection(d, 2, 0);
       RemoveBundle(d);
     },
     ""},
    {"data first, the bundle tagged by it", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     [](SdpDocument& d) {
       MoveSection(d, 2, 0);
       // The same order is taken once the bundle starts with mid 2, since the data section is then
       // the bundle's first section.
       SetBundle(d, "2 0 1");
     },
     ""},
    {"data between video and audio", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     [](SdpDocument& d) { MoveSection(d, 2, 1); }, ""},
    {"audio before the bundle's first section", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     [](SdpDocument& d) { MoveSection(d, 1, 0); }, ""},
    {"the bundle tagged by the data section, last", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     [](SdpDocument& d) { SetBundle(d, "2 0 1"); }, ""},
    {"SSRC 2^32-1", SdpType::kOffer, testing::kFirefoxOffer,
     Replace(0, "a=ssrc:2846093161", "a=ssrc:4294967295"), ""},
    {"data first", SdpType::kOffer, testing::kChromiumViewerOffer,
     [](SdpDocument& d) { MoveSection(d, 2, 0); },
     "section 0 (application, mid 2) comes before the bundle's first section 1 "
     "(video, mid 0)"},
    {"a data section outside the bundle before its first section",
     SdpType::kOffer, testing::kChromiumViewerOffer,
     [](SdpDocument& d) {
       MoveSection(d, 2, 0);
       // Port 0 and leaving it out of the bundle do not help: a section placed before the bundle's
       // first section is still refused.
       d.media[0].port = 0;
       SetBundle(d, "0 1");
     },
     "section 0 (application, mid 2) comes before"},
    {"SSRC 2^32", SdpType::kOffer, testing::kFirefoxOffer,
     Replace(0, "a=ssrc:2846093161", "a=ssrc:4294967296"),
     "SSRC 4294967296 in section 0 (audio, mid 0)"},
    {"SSRC 0", SdpType::kOffer, testing::kFirefoxOffer,
     Replace(0, "a=ssrc:2846093161", "a=ssrc:0"), "SSRC 0 in section 0"},
    {"SSRC not a number", SdpType::kOffer, testing::kFirefoxOffer,
     Replace(0, "a=ssrc:2846093161", "a=ssrc:-1"), "SSRC -1 in section 0"},
    {"SSRC of a group beyond 32 bits", SdpType::kOffer,
     testing::kChromiumViewerOffer,
     Append(0, "a=ssrc-group:FID 1686395131 18446744073709551616"),
     "SSRC 18446744073709551616 of a group in section 0"},
    {"two directions", SdpType::kOffer, testing::kChromiumViewerOffer,
     Append(1, "a=sendonly"), "2 directions in section 1 (audio, mid 1)"},
};

// Answers to kOwnOffer.
const Shape kAnswerShapes[] = {
    {"browser answer", SdpType::kAnswer, kBrowserAnswer, nullptr, ""},
    {"without BUNDLE", SdpType::kAnswer, kBrowserAnswer, RemoveBundle, ""},
    {"bundling the video only", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { SetBundle(d, "video0"); }, ""},
    {"inactive video", SdpType::kAnswer, kBrowserAnswer,
     Replace(0, "a=recvonly", "a=inactive"), ""},
    {"video rejected", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) {
       d.media[0].port = 0;
       // A rejected video section is taken even while sendonly against a sendonly offer, whereas
       // "sending to a sending offer" is refused.
       Replace(0, "a=recvonly", "a=sendonly")(d);
     },
     ""},
    {"bundling the data section only", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { SetBundle(d, "application1"); },
     "the answer's bundle starts with mid application1 instead of video0"},
    {"bundle reversed", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { SetBundle(d, "application1 video0"); },
     "starts with mid application1 instead of video0"},
    {"bundling an unknown mid", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { SetBundle(d, "video0 application1 x"); },
     "the answer bundles mid x that the offer does not"},
    {"data answered as video", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { d.media[1].media = "video"; },
     "section 1 (video, mid application1) answers a section of kind "
     "application"},
    {"sections swapped", SdpType::kPrAnswer, kBrowserAnswer,
     [](SdpDocument& d) {
       // A provisional answer gets the same checks. Sections are compared by position, so section
       // 0, now application, meets the offer's video.
       MoveSection(d, 1, 0);
       RemoveBundle(d);
     },
     "section 0 (application, mid application1) answers a section of kind "
     "video"},
    {"a section missing", SdpType::kAnswer, kBrowserAnswer,
     [](SdpDocument& d) { d.media.pop_back(); },
     "the answer has 1 sections, the offer 2"},
    {"another mid", SdpType::kAnswer, kBrowserAnswer,
     Replace(0, "a=mid:video0", "a=mid:v"),
     "section 0 (video, mid v) answers the offer's mid video0"},
    {"sending to a sending offer", SdpType::kAnswer, kBrowserAnswer,
     Replace(0, "a=recvonly", "a=sendonly"),
     "section 0 (video, mid video0) is sendonly to an offer of sendonly"},
};

void ExpectShape(const Shape& shape, const SdpDocument* offer) {
  // Labels any failure below with the shape's name.
  SCOPED_TRACE(shape.name);
  SdpDocument document = Parsed(shape.description);
  if (shape.edit)
    shape.edit(document);
  const std::optional<std::string> refusal =
      DescriptionCheck::Refusal(shape.type, document, offer);
  // An empty expected text means the description must be taken. Otherwise the expected text only
  // has to appear inside the refusal, which may say more.
  if (std::string(shape.refusal).empty()) {
    EXPECT_EQ(refusal, std::nullopt);
  } else {
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(shape.refusal), std::string::npos) << *refusal;
  }
}

TEST(DescriptionCheckTest, TakesBrowserOffersAndRefusesWhatWebrtcbinCannot) {
  // With no offer passed in, each offer is judged on its own.
  for (const Shape& shape : kOfferShapes)
    ExpectShape(shape, nullptr);
}

TEST(DescriptionCheckTest, AnswersMustMatchTheOfferTheyAnswer) {
  const SdpDocument offer = Parsed(kOwnOffer);
  for (const Shape& shape : kAnswerShapes)
    ExpectShape(shape, &offer);
}

TEST(DescriptionCheckTest, AnOfferIsNotHeldToAnEarlierOffer) {
  // A remote offer is checked on its own, whatever we offered before.
  const SdpDocument own_offer = Parsed(kOwnOffer);
  // Passing our own offer does not make a remote offer be compared against it; only answers are.
  EXPECT_EQ(
      DescriptionCheck::Refusal(
          SdpType::kOffer, Parsed(testing::kChromiumViewerOffer), &own_offer),
      std::nullopt);
}

}  // namespace
}  // namespace webrtc::internal
