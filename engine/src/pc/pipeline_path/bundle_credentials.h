#pragma once

#include "pc/sdp_document.h"

namespace webrtc::internal {

// Sections of one BUNDLE group share one transport, so one set of ICE
// credentials: those of the group's first section (the offerer's tagged one).
// An offerer may still write other credentials into the other sections
// (RFC 8843 lets it); webrtcbin refuses such an offer. Writes the first
// section's ice-ufrag and ice-pwd into every other section of the group;
// returns whether anything changed.
bool ShareBundleCredentials(SdpDocument* document);

}  // namespace webrtc::internal
