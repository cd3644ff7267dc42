// WWW-Authenticate challenges: each challenge formats and parses to itself, and answering it
// never fails for a challenge that pickChallenge chose.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/Authentication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  using namespace streamkit::rtsp;
  const auto challenges =
      parseAuthChallenges(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!challenges) return 0;
  for (const auto& challenge : *challenges) {
    const auto again = parseAuthChallenges(formatAuthChallenge(challenge));
    if (!again || again->size() != 1 || again->front() != challenge) std::abort();
  }
  const auto chosen = pickChallenge(*challenges);
  if (chosen && chosen->isDigest() &&
      !digestAuthorization(*chosen, {"u", "p"}, {"DESCRIBE", "rtsp://h/", "c", 1})) {
    std::abort();
  }
  return 0;
}
