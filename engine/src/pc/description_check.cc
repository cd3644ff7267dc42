/*
 * Refuses a parsed remote description by running independent checks in a fixed order and returning
 * the first reason found, as a text that names the offending section. Refusal runs the SSRC,
 * direction and bundle-order checks on every description. Only for an answer or provisional answer
 * with its offer given does it then compare the answer's sections and BUNDLE group with the
 * offer's. The helpers in the unnamed namespace read attribute values through SdpMediaSection and
 * keep no state, so each call depends only on its arguments.
 */
#include "pc/description_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace webrtc::internal {
namespace {

constexpr std::string_view kDirections[] = {"sendrecv", "sendonly", "recvonly",
                                            "inactive"};

// An SSRC as RFC 5576 section 4.1 writes it: a decimal in 0..2^32-1. webrtcbin
// reads a larger one modulo 2^32 and reports a critical on 0.
bool IsUsableSsrc(std::string_view text) {
  // from_chars into a uint32_t reports result_out_of_range for "4294967296", so that text is
  // refused rather than wrapped. "12a" is refused because ptr stops before the end, and "0" by the
  // last test.
  uint32_t value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() &&
         result.ptr == text.data() + text.size() && value != 0;
}

// The value of an ssrc attribute starts with the number, e.g. "1234 cname:x" gives "1234"; with no
// space the whole text is returned.
std::string_view FirstToken(std::string_view text) {
  return text.substr(0, text.find(' '));
}

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  // Runs of spaces yield no empty tokens: a space at the front is dropped without pushing, so "FID
  // 1 2" gives "FID", "1", "2".
  while (!text.empty()) {
    const size_t space = text.find(' ');
    if (space != 0)
      tokens.push_back(text.substr(0, space));
    if (space == std::string_view::npos)
      break;
    text.remove_prefix(space + 1);
  }
  return tokens;
}

// Yields e.g. "section 2 (application, mid data)", or "section 0 (video)" when the section has no
// mid.
std::string Where(size_t index, const SdpMediaSection& section) {
  return "section " + std::to_string(index) + " (" + section.media +
         (section.Mid().empty() ? "" : ", mid " + section.Mid()) + ")";
}

bool IsAudioOrVideo(const SdpMediaSection& section) {
  return MediaTypeOf(section) != cricket::MEDIA_TYPE_UNSUPPORTED;
}

// RFC 3264 section 6: what an answer may say to each direction offered.
bool AnswerMayHave(SdpDirection offered, SdpDirection answered) {
  // An offered sendrecv allows any answered direction, while an offered inactive allows only
  // inactive.
  switch (offered) {
    case SdpDirection::kSendRecv:
      return true;
    case SdpDirection::kSendOnly:
      return answered == SdpDirection::kRecvOnly ||
             answered == SdpDirection::kInactive;
    case SdpDirection::kRecvOnly:
      return answered == SdpDirection::kSendOnly ||
             answered == SdpDirection::kInactive;
    case SdpDirection::kInactive:
      return answered == SdpDirection::kInactive;
  }
  return false;
}

}  // namespace

std::optional<std::string> DescriptionCheck::Refusal(
    SdpType type,
    const SdpDocument& description,
    const SdpDocument* offer) {
  // Each check runs only while no earlier one has refused, so the reason returned is the first in
  // this order.
  std::optional<std::string> refusal = CheckSsrcs(description);
  if (!refusal)
    refusal = CheckDirections(description);
  if (!refusal)
    refusal = CheckBundleOrder(description);
  const bool answer = type == SdpType::kAnswer || type == SdpType::kPrAnswer;
  // Without the offer there is nothing to compare, so an answer given a null offer passes on the
  // general checks alone.
  if (!refusal && answer && offer)
    refusal = CheckAnswerSections(description, *offer);
  if (!refusal && answer && offer)
    refusal = CheckAnswerBundle(description, *offer);
  return refusal;
}

std::optional<std::string> DescriptionCheck::CheckSsrcs(
    const SdpDocument& description) {
  for (size_t index = 0; index < description.media.size(); ++index) {
    const SdpMediaSection& section = description.media[index];
    for (std::string_view line : section.Attributes("ssrc")) {
      if (!IsUsableSsrc(FirstToken(line)))
        return "SSRC " + std::string(FirstToken(line)) + " in " +
               Where(index, section);
    }
    for (std::string_view group : section.Attributes("ssrc-group")) {
      const std::vector<std::string_view> tokens = Tokens(group);
      // Index 0 is skipped as the group's semantics, e.g. "FID" in "FID 1234 5678"; every further
      // token must be a usable SSRC.
      for (size_t i = 1; i < tokens.size(); ++i) {
        if (!IsUsableSsrc(tokens[i]))
          return "SSRC " + std::string(tokens[i]) + " of a group in " +
                 Where(index, section);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> DescriptionCheck::CheckDirections(
    const SdpDocument& description) {
  for (size_t index = 0; index < description.media.size(); ++index) {
    const SdpMediaSection& section = description.media[index];
    size_t count = 0;
    // Repeating one direction also counts, so "a=sendrecv" twice gives "2 directions in ...".
    for (std::string_view direction : kDirections)
      count += section.Attributes(direction).size();
    if (count > 1)
      return std::to_string(count) + " directions in " + Where(index, section);
  }
  return std::nullopt;
}

std::optional<std::string> DescriptionCheck::CheckBundleOrder(
    const SdpDocument& description) {
  // webrtcbin joins the bundle's RTP at the transport of the section the group
  // names first, and aborts when a data section is met before that one.
  const std::vector<std::string> bundle = description.BundleMids();
  if (bundle.empty())
    return std::nullopt;
  const std::optional<size_t> tagged = description.FindMid(bundle.front());
  // A first mid that names no section leads to no refusal here.
  if (!tagged)
    return std::nullopt;
  // Only sections strictly before the tagged one are checked; a data section placed after it
  // passes.
  for (size_t index = 0; index < *tagged; ++index) {
    const SdpMediaSection& section = description.media[index];
    if (!IsAudioOrVideo(section)) {
      return Where(index, section) + " comes before the bundle's first " +
             Where(*tagged, description.media[*tagged]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> DescriptionCheck::CheckAnswerSections(
    const SdpDocument& answer,
    const SdpDocument& offer) {
  if (answer.media.size() != offer.media.size()) {
    return "the answer has " + std::to_string(answer.media.size()) +
           " sections, the offer " + std::to_string(offer.media.size());
  }
  for (size_t index = 0; index < answer.media.size(); ++index) {
    const SdpMediaSection& answered = answer.media[index];
    const SdpMediaSection& offered = offer.media[index];
    if (answered.media != offered.media) {
      return Where(index, answered) + " answers a section of kind " +
             offered.media;
    }
    if (answered.Mid() != offered.Mid()) {
      return Where(index, answered) + " answers the offer's mid " +
             offered.Mid();
    }
    // Rejected sections and sections that are neither audio nor video skip the direction rule.
    if (IsAudioOrVideo(answered) && !answered.IsRejected() &&
        !AnswerMayHave(offered.Direction(), answered.Direction())) {
      return Where(index, answered) + " is " +
             SdpDirectionToString(answered.Direction()) + " to an offer of " +
             SdpDirectionToString(offered.Direction());
    }
  }
  return std::nullopt;
}

std::optional<std::string> DescriptionCheck::CheckAnswerBundle(
    const SdpDocument& answer,
    const SdpDocument& offer) {
  const std::vector<std::string> answered = answer.BundleMids();
  if (answered.empty())
    return std::nullopt;
  const std::vector<std::string> offered = offer.BundleMids();
  for (const std::string& mid : answered) {
    // Once every answered mid has been found in the offer's group, that group cannot be empty, so
    // the front() comparison below is reached only with both groups non-empty.
    if (std::find(offered.begin(), offered.end(), mid) == offered.end())
      return "the answer bundles mid " + mid + " that the offer does not";
  }
  // webrtcbin keeps the transport of the section its offer tagged: an answer
  // tagged by another section makes it abort.
  if (answered.front() != offered.front()) {
    return "the answer's bundle starts with mid " + answered.front() +
           " instead of " + offered.front();
  }
  return std::nullopt;
}

}  // namespace webrtc::internal
