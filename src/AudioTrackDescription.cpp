/*
 * Reads audio parameters from SDP text: the rate and channel count that follow a codec name, and
 * the name=value pairs of the first a=fmtp line. It also bounds a pacing delay. Matching of names
 * ignores case, while returned values keep the SDP's case. A rate or channel field that is present
 * but not a positive number makes readAudioRateAndChannels return nullopt; an absent or empty one
 * leaves its member untouched.
 */
#include "AudioTrackDescription.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A field of digits only, above 0, that fits an int.
std::optional<int> positiveNumber(const std::string& field) {
  // At most nine digits keeps the value below 1,000,000,000, so stoi cannot overflow an int.
  if (field.empty() || field.size() > 9) return std::nullopt;
  if (!std::all_of(field.begin(), field.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const int value = std::stoi(field);
  // Only all-zero fields such as "0" or "00" reach this.
  if (value <= 0) return std::nullopt;
  return value;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<AudioRateAndChannels> readAudioRateAndChannels(const std::string& sdp,
                                                             const std::string& codec) {
  AudioRateAndChannels result;
  const std::string lowerSdp = lowerCase(sdp);
  const std::string lowerCodec = lowerCase(codec);
  if (lowerCodec.empty()) return result;
  // The index found in the lower-cased copy is used on the original text; tolower maps each char
  // to one char, so the positions match.
  const size_t found = lowerSdp.find(lowerCodec);
  if (found == std::string::npos) return result;
  // For codec "PCMU" and "a=rtpmap:0 PCMU/8000/1\r\n", rest is "/8000/1", which gives the fields
  // "8000" and "1".
  std::string rest = sdp.substr(found + lowerCodec.size());
  rest = rest.substr(0, rest.find_first_of(" \r\n"));

  // "/rate/channels": the part before the first "/" is not a field.
  std::optional<std::string> fields[2];
  size_t position = rest.find('/');
  for (auto& field : fields) {
    if (position == std::string::npos) break;
    const size_t next = rest.find('/', position + 1);
    field = rest.substr(position + 1, next == std::string::npos ? std::string::npos
                                                                 : next - position - 1);
    position = next;
  }
  // An empty field, as in "PCMU//2", counts as absent and sets nothing.
  if (fields[0] && !fields[0]->empty()) {
    result.rate = positiveNumber(*fields[0]);
    if (!result.rate) return std::nullopt;
  }
  if (fields[1] && !fields[1]->empty()) {
    result.channels = positiveNumber(*fields[1]);
    if (!result.channels) return std::nullopt;
  }
  return result;
}

std::map<std::string, std::string> readFmtpParameters(const std::string& sdp) {
  std::map<std::string, std::string> parameters;
  // Only the first a=fmtp line is read, and it is found ignoring case.
  const size_t line = lowerCase(sdp).find("a=fmtp:");
  if (line == std::string::npos) return parameters;
  const size_t end = sdp.find_first_of("\r\n", line);
  const std::string text = sdp.substr(line, end == std::string::npos ? std::string::npos : end - line);
  // "a=fmtp:<payload type> name=value;name=value"
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return parameters;
  size_t position = blank + 1;
  while (position < text.size()) {
    size_t next = text.find(';', position);
    if (next == std::string::npos) next = text.size();
    const std::string pair = text.substr(position, next - position);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      const std::string key = lowerCase(trim(pair.substr(0, equals)));
      // emplace keeps the first value of a repeated key. Keys are lower-cased; values keep their
      // case but lose surrounding blanks.
      if (!key.empty()) parameters.emplace(key, trim(pair.substr(equals + 1)));
    }
    position = next + 1;
  }
  return parameters;
}

// Gives the wait before the next step, from 1 to 999 ms, or else 0. A 40 ms step with 15 ms
// already elapsed waits 25 ms; 50 ms elapsed, or a step of 1000 ms or more, gives 0.
int paceDelayMs(int64_t sourceStepMs, int64_t elapsedMs) {
  // Both come from clocks and presentation times of a file; a hostile file may make them huge.
  if (sourceStepMs < INT32_MIN || sourceStepMs > INT32_MAX || elapsedMs < 0 ||
      elapsedMs > INT32_MAX) {
    return 0;
  }
  const int64_t delay = sourceStepMs - elapsedMs;
  return delay >= 1 && delay <= 999 ? static_cast<int>(delay) : 0;
}
