/*
 * Reads a trickle-ICE body line by line, with carriage returns removed, and collects its
 * candidates, each tagged with the mid of the last "a=mid:" line before it (empty before any). It
 * also sets endOfCandidates when an "a=end-of-candidates" line appears; matches are found anywhere
 * in a line.
 */
#include "WhepTrickle.h"

WhepTrickle parseWhepTrickle(std::string_view body) {
  WhepTrickle trickle;
  std::string sdpMid;
  while (!body.empty()) {
    const size_t end = body.find('\n');
    std::string line(body.substr(0, end));
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    std::erase(line, '\r');
    if (line.find("a=mid:") != std::string::npos) {
      sdpMid = line.substr(line.find("a=mid:") + 6);
    } else if (line.find("a=candidate") != std::string::npos) {
      // Dropping the first two characters keeps "candidate:...": "a=candidate:1 1 UDP ..." gives
      // "candidate:1 1 UDP ...".
      trickle.candidates.push_back({sdpMid, line.substr(line.find("a=candidate") + 2)});
    } else if (line.find("a=end-of-candidates") != std::string::npos) {
      trickle.endOfCandidates = true;
    }
  }
  return trickle;
}
