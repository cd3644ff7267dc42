/*
 * Text helpers for stream settings: query-style option strings, a label derived from a stream URL,
 * a port range and a bitrate.
 */
#include "StreamOptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "CommandLine.h"

std::map<std::string, std::string> parseOptions(const std::string& text) {
  std::map<std::string, std::string> options;
  std::istringstream stream(text);
  std::string name;
  std::string value;
  // Pairs are split at '=' and then '&'. A later duplicate name overwrites the earlier one. A
  // final pair needs no trailing '&', but a final pair with an empty value is not stored.
  while (std::getline(std::getline(stream, name, '='), value, '&')) {
    options[name] = value;
  }
  return options;
}

std::string mergeOptions(const std::string& configured, const std::string& requested) {
  if (requested.empty()) return configured;
  // A request starting with '&' extends the configured options, while any other non-empty request
  // replaces them.
  if (requested.front() == '&') return configured + requested;
  return requested;
}

std::string streamLabel(const std::string& text) {
  if (text.find("rtsp:") != std::string::npos) {
    // Text containing "rtsp:" becomes a decimal 64-bit hash built byte by byte (xor, then
    // multiply), so no URL characters remain. Other text only loses blanks and & . / : characters.
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char byte : text) {
      hash ^= byte;
      hash *= 1099511628211ULL;
    }
    return std::to_string(hash);
  }
  std::string label;
  for (const char c : text) {
    if (c != ' ' && c != '&' && c != '.' && c != '/' && c != ':') label += c;
  }
  return label;
}

std::pair<int, int> parsePortRange(const std::string& text) {
  int minPort = 0;
  int maxPort = 65535;
  std::istringstream stream(text);
  std::string field;
  if (std::getline(stream, field, ':')) {
    if (!field.empty() && field.find_first_of("0123456789") != std::string::npos) {
      minPort = leadingInteger(field);
    }
    if (std::getline(stream, field, ':') && field.find_first_of("0123456789") != std::string::npos) {
      maxPort = leadingInteger(field);
    }
  }
  return {minPort, maxPort};
}

std::optional<int> parseBitrate(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Leading digits are parsed and any trailing text is ignored. Values from 1 to 1073741823 pass;
  // anything else, including no digits, yields nullopt.
  if (end == text.c_str() || errno == ERANGE || value < 1 || value > 1073741823) return {};
  return static_cast<int>(value);
}
