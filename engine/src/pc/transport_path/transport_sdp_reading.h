#pragma once

// Readers of offer attributes shared by the shared transport's offer checks
// and its answer.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/sdp_document.h"

namespace webrtc::internal {

// What a peer accepts when its offer says nothing.
constexpr size_t kDefaultMaxMessageSize = 65536;
constexpr uint16_t kDefaultSctpPort = 5000;

template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  if (text.empty())
    return std::nullopt;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The section that carries the bundle's transport: the first mid of the
// BUNDLE group, when the offer has such a section.
const SdpMediaSection* TaggedSection(const SdpDocument& offer);

// The section's own value of "a=<name>", else the session's.
std::optional<std::string> OfferAttribute(const SdpDocument& offer,
                                          const SdpMediaSection& section,
                                          std::string_view name);

struct Fingerprint {
  std::string algorithm;  // lower case: "sha-256"
  std::string value;      // upper-case hex pairs: "AB:CD:..."
};
// The first fingerprint of the section, else of the session.
std::optional<Fingerprint> ReadFingerprint(const SdpDocument& offer,
                                           const SdpMediaSection& section);

// "UDP/DTLS/SCTP" or the older "DTLS/SCTP".
bool IsDataChannelProtocol(std::string_view protocol);
// The peer's SCTP port: "a=sctp-port", else the older "a=sctpmap:<port>
// webrtc-datachannel ...", else the default. Nothing when malformed.
std::optional<uint16_t> ReadSctpPort(const SdpMediaSection& section);
// The first open data channel section, if any.
const SdpMediaSection* DataChannelSection(const SdpDocument& offer);

}  // namespace webrtc::internal
