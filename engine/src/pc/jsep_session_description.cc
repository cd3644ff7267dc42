/*
 * Implements the JSEP factory functions and the description and candidate objects on top of
 * SdpDocument and the candidate parser. A description keeps its parsed document behind mutex_:
 * every accessor takes the lock before reading or copying document_, and AddCandidate edits the
 * document in place under the same lock. A candidate keeps its parsed form next to its bare
 * attribute text. ToString returns that text, and AddCandidate writes it into a section as an "a="
 * line.
 */
#include "pc/jsep_session_description.h"

#include <algorithm>

#include "pc/candidate_parser.h"

namespace webrtc {

const char SessionDescriptionInterface::kOffer[] = "offer";
const char SessionDescriptionInterface::kPrAnswer[] = "pranswer";
const char SessionDescriptionInterface::kAnswer[] = "answer";
const char SessionDescriptionInterface::kRollback[] = "rollback";

const char* SdpTypeToString(SdpType type) {
  switch (type) {
    case SdpType::kOffer:
      return SessionDescriptionInterface::kOffer;
    case SdpType::kPrAnswer:
      return SessionDescriptionInterface::kPrAnswer;
    case SdpType::kAnswer:
      return SessionDescriptionInterface::kAnswer;
    case SdpType::kRollback:
      return SessionDescriptionInterface::kRollback;
  }
  // Reached only for a value outside the four enumerators, which gets an empty name.
  return "";
}

std::optional<SdpType> SdpTypeFromString(const std::string& type_str) {
  // Matching is exact and case-sensitive, so "Offer" yields nothing.
  if (type_str == SessionDescriptionInterface::kOffer)
    return SdpType::kOffer;
  if (type_str == SessionDescriptionInterface::kPrAnswer)
    return SdpType::kPrAnswer;
  if (type_str == SessionDescriptionInterface::kAnswer)
    return SdpType::kAnswer;
  if (type_str == SessionDescriptionInterface::kRollback)
    return SdpType::kRollback;
  return std::nullopt;
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error) {
  const std::optional<SdpType> sdp_type = SdpTypeFromString(type);
  if (!sdp_type) {
    if (error)
      error->description = "Unknown session description type: " + type;
    return nullptr;
  }
  // release() hands the caller ownership of the new description, or returns null when parsing
  // failed.
  return CreateSessionDescription(*sdp_type, sdp, error).release();
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    SdpType type,
    const std::string& sdp,
    SdpParseError* error) {
  // A rollback carries no SDP: its text is not parsed, and it gets an empty document.
  if (type == SdpType::kRollback) {
    return std::make_unique<internal::JsepSessionDescription>(
        type, internal::SdpDocument());
  }
  std::string reason;
  std::optional<internal::SdpDocument> document =
      internal::SdpDocument::Parse(sdp, &reason);
  if (!document) {
    if (error)
      error->description = reason;
    return nullptr;
  }
  return std::make_unique<internal::JsepSessionDescription>(
      type, std::move(*document));
}

IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid,
                                          int sdp_mline_index,
                                          const std::string& sdp,
                                          SdpParseError* error) {
  std::string reason;
  std::optional<cricket::Candidate> candidate =
      internal::ParseCandidate(sdp, &reason);
  if (!candidate) {
    if (error) {
      error->line = sdp;
      error->description = reason;
    }
    return nullptr;
  }
  // The stored text drops an "a=" prefix and any trailing CR and LF, so "a=candidate:1 ...\r\n" is
  // kept as "candidate:1 ..."; AddCandidate adds "a=" back.
  std::string_view text(sdp);
  if (text.starts_with("a="))
    text.remove_prefix(2);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return new internal::JsepIceCandidate(
      sdp_mid, sdp_mline_index, std::move(*candidate), std::string(text));
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(
    const std::string& sdp_mid,
    int sdp_mline_index,
    const cricket::Candidate& candidate) {
  return std::make_unique<internal::JsepIceCandidate>(
      sdp_mid, sdp_mline_index, candidate,
      internal::SerializeCandidate(candidate));
}

namespace internal {

JsepSessionDescription::JsepSessionDescription(SdpType type,
                                               SdpDocument document)
    : type_(type), document_(std::move(document)) {}

std::unique_ptr<SessionDescriptionInterface> JsepSessionDescription::Clone()
    const {
  // document() copies under the lock, so the clone holds its own document.
  return std::make_unique<JsepSessionDescription>(type_, document());
}

SdpDocument JsepSessionDescription::document() const {
  MutexLock lock(&mutex_);
  return document_;
}

std::string JsepSessionDescription::session_id() const {
  MutexLock lock(&mutex_);
  // o=<username> <sess-id> <sess-version> ...
  for (const std::string& line : document_.session_lines) {
    if (!line.starts_with("o="))
      continue;
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      return line.substr(first + 1, second - first - 1);
    }
  }
  return std::string();
}

std::string JsepSessionDescription::session_version() const {
  MutexLock lock(&mutex_);
  for (const std::string& line : document_.session_lines) {
    if (!line.starts_with("o="))
      continue;
    size_t pos = line.find(' ');
    pos = pos == std::string::npos ? pos : line.find(' ', pos + 1);
    // pos ends on the second space and end on the third, so the same line yields "2". An npos at
    // any step carries through and skips the line.
    const size_t end = pos == std::string::npos ? pos : line.find(' ', pos + 1);
    if (end != std::string::npos)
      return line.substr(pos + 1, end - pos - 1);
  }
  return std::string();
}

size_t JsepSessionDescription::number_of_mediasections() const {
  MutexLock lock(&mutex_);
  return document_.media.size();
}

bool JsepSessionDescription::AddCandidate(
    const IceCandidateInterface* candidate) {
  if (!candidate)
    return false;
  std::string text;
  if (!candidate->ToString(&text))
    return false;
  MutexLock lock(&mutex_);
  std::optional<size_t> index;
  // The mid decides first. The m-line index is used only when the mid is empty or names no
  // section, and only if it lies below the section count.
  if (!candidate->sdp_mid().empty())
    index = document_.FindMid(candidate->sdp_mid());
  if (!index && candidate->sdp_mline_index() >= 0 &&
      static_cast<size_t>(candidate->sdp_mline_index()) <
          document_.media.size()) {
    index = static_cast<size_t>(candidate->sdp_mline_index());
  }
  if (!index)
    return false;
  std::vector<std::string>& lines = document_.media[*index].lines;
  const std::string line = "a=" + text;
  // A line already present is not added twice, yet the call still reports success.
  if (std::find(lines.begin(), lines.end(), line) != lines.end())
    return true;
  // After the last candidate line, else at the end of the section.
  auto last = std::find_if(
      lines.rbegin(), lines.rend(),
      [](const std::string& l) { return l.starts_with("a=candidate:"); });
  // last.base() points just past the last candidate line, so the new line follows it and the
  // section's candidate lines stay together.
  lines.insert(last == lines.rend() ? lines.end() : last.base(), line);
  return true;
}

bool JsepSessionDescription::ToString(std::string* out) const {
  if (!out)
    return false;
  MutexLock lock(&mutex_);
  *out = document_.ToString();
  return true;
}

bool JsepIceCandidate::ToString(std::string* out) const {
  if (!out)
    return false;
  *out = text_;
  return true;
}

}  // namespace internal
}  // namespace webrtc
