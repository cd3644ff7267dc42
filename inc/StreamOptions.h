#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

// Source options: name=value pairs joined by "&". A value runs to the next "&" (so it may hold
// "="), a later pair replaces an earlier one, a trailing "&" is ignored, and a last name without
// a value is dropped.
std::map<std::string, std::string> parseOptions(const std::string& text);

// The options of a configured stream for one request: the request's text replaces the
// configured one, extends it when it begins with "&", and leaves it when empty.
std::string mergeOptions(const std::string& configured, const std::string& requested);

// The key of a shared source: the FNV-1a hash of the text when it names an RTSP url (so that
// credentials never show in labels), else the text without " ", "&", ".", "/" and ":".
std::string streamLabel(const std::string& text);

// "min:max" with the defaults 0 and 65535 for missing parts; a part that is not a number keeps
// its default.
std::pair<int, int> parsePortRange(const std::string& text);

// A "bitrate" option in bits per second: a decimal integer from 1 to 1073741823, so that twice it
// still fits; nothing otherwise.
std::optional<int> parseBitrate(const std::string& text);
