#pragma once

#include <map>
#include <optional>
#include <string>

// What the SDP lines of one offered audio track say about its format.
struct AudioRateAndChannels {
  // Unset when the SDP does not give the field.
  std::optional<int> rate;
  std::optional<int> channels;
};

// Finds the codec name (any case) in the track's SDP and reads the "/rate/channels" that follows
// it up to the next blank or line end, as an rtpmap line carries them ("OPUS/48000/2").
// nullopt when a field is there but is not a positive decimal number that fits an int: such a
// track is refused.
std::optional<AudioRateAndChannels> readAudioRateAndChannels(const std::string& sdp,
                                                             const std::string& codec);

// The parameters of the track's first "a=fmtp:" line ("config", "cpresent", ...), keys in lower
// case, values as written. Empty when there is no such line.
std::map<std::string, std::string> readFmtpParameters(const std::string& sdp);

// How long a paced source waits before decoding a frame: the step between the presentation
// times of this and the previous frame minus the time that passed since the previous one was
// delivered, when that lies between 1 and 999 ms; otherwise 0 (late, or a jump in the times).
int paceDelayMs(int64_t sourceStepMs, int64_t elapsedMs);
