#pragma once

#include <optional>
#include <string>

#include "api/jsep.h"
#include "pc/sdp_document.h"

namespace webrtc::internal {

// Checks a remote description before either media path sees it, and refuses
// what webrtcbin cannot take (it aborts the process or reports a GLib
// critical on these shapes) and what no answer may be:
//  - SSRCs that are not numbers in 1..2^32-1;
//  - a section with more than one direction;
//  - with a BUNDLE group, a data (or other non-audio/video) section placed
//    before the section the group names first;
//  - an answer whose sections differ from the offer's in number, kind or mid,
//    whose directions the offer's do not allow (RFC 3264 section 6), or whose
//    BUNDLE group names a mid the offer's does not bundle or names first
//    another mid than the offer's group (webrtcbin keeps the offer's tagged
//    section; RFC 8843 section 7.3.1 would let an answer that rejects it tag
//    another).
// Browsers never write these shapes. Stateless; any thread.
class DescriptionCheck {
 public:
  // `offer`: for an answer, the local offer it answers; null otherwise.
  // Why the description is refused, or nothing when it may be set.
  static std::optional<std::string> Refusal(SdpType type,
                                            const SdpDocument& description,
                                            const SdpDocument* offer);

 private:
  static std::optional<std::string> CheckSsrcs(const SdpDocument& description);
  static std::optional<std::string> CheckDirections(
      const SdpDocument& description);
  static std::optional<std::string> CheckBundleOrder(
      const SdpDocument& description);
  static std::optional<std::string> CheckAnswerSections(
      const SdpDocument& answer,
      const SdpDocument& offer);
  static std::optional<std::string> CheckAnswerBundle(const SdpDocument& answer,
                                                      const SdpDocument& offer);
};

}  // namespace webrtc::internal
