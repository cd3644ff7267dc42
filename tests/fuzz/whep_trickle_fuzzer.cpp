// Feeds arbitrary text as a WHEP PATCH body: what comes out, written again as a fragment, must
// parse to the same candidates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "WhepTrickle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const WhepTrickle trickle =
      parseWhepTrickle(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string fragment;
  for (const WhepTrickleCandidate& candidate : trickle.candidates) {
    if (!candidate.line.starts_with("candidate")) std::abort();
    fragment += "a=mid:" + candidate.sdpMid + "\r\na=" + candidate.line + "\r\n";
  }
  if (trickle.endOfCandidates) fragment += "a=end-of-candidates\r\n";
  const WhepTrickle again = parseWhepTrickle(fragment);
  if (again.endOfCandidates != trickle.endOfCandidates ||
      again.candidates.size() != trickle.candidates.size()) {
    std::abort();
  }
  for (size_t i = 0; i < again.candidates.size(); ++i) {
    if (again.candidates[i].sdpMid != trickle.candidates[i].sdpMid ||
        again.candidates[i].line != trickle.candidates[i].line) {
      std::abort();
    }
  }
  return 0;
}
