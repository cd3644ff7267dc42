#pragma once

#include <string>
#include <string_view>
#include <vector>

// The body of a WHEP PATCH: a trickle-ICE SDP fragment (RFC 8840) with "a=mid:" lines, the
// "a=candidate" lines that follow each of them and perhaps "a=end-of-candidates".
struct WhepTrickleCandidate {
  std::string sdpMid;  // of the last "a=mid:" line before it; "" when there was none
  std::string line;    // the candidate line without "a=", ready for the candidate parser
};

struct WhepTrickle {
  std::vector<WhepTrickleCandidate> candidates;  // in the body's order
  bool endOfCandidates = false;
};

// Lines may end in "\r\n" or "\n". Nothing in the text can make it fail: lines it does not know
// are skipped.
WhepTrickle parseWhepTrickle(std::string_view body);
