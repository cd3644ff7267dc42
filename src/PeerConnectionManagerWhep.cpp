#include <sys/random.h>

#include <array>
#include <sstream>

#include "LogText.h"
#include "PeerConnectionManager.h"
#include "PeerConnectionObserver.h"
#include "WhepTrickle.h"
#include "rtc_base/logging.h"

namespace {

// Peer ids handed out by WHEP name a connection that anyone holding them can end or feed with
// candidates: they come from the kernel's secure random source, 32 characters of [0-9A-Za-z].
std::string generatePeerId() {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr size_t kAlphabetSize = sizeof(kAlphabet) - 1;
  // Bytes at or above the largest multiple of 62 are dropped, so every character is as likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string id;
  while (id.size() < 32) {
    std::array<unsigned char, 64> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) continue;
    for (const unsigned char byte : bytes) {
      if (byte < kLimit && id.size() < 32) id += kAlphabet[byte % kAlphabetSize];
    }
  }
  return id;
}

// The body as text: SDP and candidate fragments arrive as JSON strings; numbers and booleans
// read as their JSON text; objects and arrays have no text form.
bool bodyText(const Json::Value& in, std::string& text) {
  if (in.isNull()) {
    text.clear();
  } else if (in.isString()) {
    text = in.asString();
  } else if (in.isObject() || in.isArray()) {
    return false;
  } else {
    text = Json::writeString(Json::StreamWriterBuilder(), in);
  }
  return true;
}

}  // namespace

HttpResult PeerConnectionManager::whep(const std::string& method, const std::string& url,
                                       const std::string& requestPeerid,
                                       const std::string& videourl, const std::string& audiourl,
                                       const std::string& options, const Json::Value& in) {
  std::string peerid = requestPeerid;
  std::string locationurl = url;
  if (peerid.empty()) {
    peerid = generatePeerId();
    locationurl += "&peerid=" + peerid;
  }
  std::string body;
  if (!bodyText(in, body)) {
    RTC_LOG(LS_WARNING) << "whep: a JSON object or array is neither SDP nor candidates";
    return HttpResult(501, {}, Json::Value(""));
  }

  if (method == "PATCH") {
    RTC_LOG(LS_INFO) << "PATCH\n" << escapeForLog(body);
    int httpcode = 501;
    const WhepTrickle trickle = parseWhepTrickle(body);
    for (const WhepTrickleCandidate& entry : trickle.candidates) {
      const std::unique_ptr<webrtc::IceCandidateInterface> candidate(
          webrtc::CreateIceCandidate(entry.sdpMid, 0, entry.line, nullptr));
      if (!candidate) {
        RTC_LOG(LS_WARNING) << "Can't parse received candidate message.";
        continue;
      }
      const Observer peer = findPeer(peerid);
      if (const auto pc = peer ? peer->getPeerConnection() : nullptr) {
        if (pc->AddIceCandidate(candidate.get())) {
          httpcode = 200;
        } else {
          RTC_LOG(LS_WARNING) << "Failed to apply the received candidate";
        }
      }
    }
    if (trickle.endOfCandidates) {
      httpcode = 200;
      RTC_LOG(LS_INFO) << "end of candidate";
    }
    return HttpResult(httpcode, {}, Json::Value(""));
  }

  if (method == "DELETE") {
    const bool removed = hangUp(peerid).asBool();
    return HttpResult(removed ? 200 : 501, {}, Json::Value(""));
  }

  RTC_LOG(LS_ERROR) << "offer:" << escapeForLog(body);
  int httpcode = 501;
  std::map<std::string, std::string> headers;
  std::string answersdp;
  const std::unique_ptr<webrtc::SessionDescriptionInterface> answer =
      getAnswer(peerid, body, videourl, audiourl, options, true);
  if (answer) {
    answer->ToString(&answersdp);
    headers["Location"] = locationurl;
    headers["Access-Control-Expose-Headers"] = "Location";
    headers["Content-Type"] = "application/sdp";
    httpcode = 201;
  } else {
    RTC_LOG(LS_ERROR) << "Failed to create answer - no SDP";
  }
  RTC_LOG(LS_INFO) << "anwser:" << answersdp;
  return HttpResult(httpcode, headers, Json::Value(answersdp));
}
