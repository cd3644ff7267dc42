/*
 * Reads the peer's transport details out of a parsed SDP offer. OfferAttribute looks in the media
 * section first and falls back to the raw session lines, and ReadFingerprint builds on it to split
 * and normalize the fingerprint. ReadSctpPort prefers "a=sctp-port" to "a=sctpmap" and otherwise
 * returns the default port. TaggedSection and DataChannelSection pick the sections the readers are
 * given.
 */
#include "pc/transport_path/transport_sdp_reading.h"

#include <algorithm>
#include <cctype>

namespace webrtc::internal {

const SdpMediaSection* TaggedSection(const SdpDocument& offer) {
  const std::vector<std::string> bundle = offer.BundleMids();
  if (bundle.empty())
    return nullptr;
  // A BUNDLE group whose first mid names no section also yields nullptr.
  const std::optional<size_t> index = offer.FindMid(bundle.front());
  return index ? &offer.media[*index] : nullptr;
}

std::optional<std::string> OfferAttribute(const SdpDocument& offer,
                                          const SdpMediaSection& section,
                                          std::string_view name) {
  if (std::optional<std::string_view> value = section.Attribute(name))
    return std::string(*value);
  // Session lines are raw text, so the fallback matches a literal prefix such as "a=fingerprint:",
  // and the first matching line wins.
  const std::string prefix = "a=" + std::string(name) + ":";
  for (const std::string& line : offer.session_lines) {
    if (line.starts_with(prefix))
      return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<Fingerprint> ReadFingerprint(const SdpDocument& offer,
                                           const SdpMediaSection& section) {
  const std::optional<std::string> line =
      OfferAttribute(offer, section, "fingerprint");
  if (!line)
    return std::nullopt;
  // Split at the first space: "sha-256 ab:cd" gives "sha-256" and "ab:cd". A leading space, or no
  // space at all, is rejected.
  const size_t space = line->find(' ');
  if (space == 0 || space == std::string::npos)
    return std::nullopt;
  Fingerprint fingerprint{line->substr(0, space), line->substr(space + 1)};
  // Hash names and hex digits are case-insensitive; one spelling each keeps
  // comparisons simple.
  for (char& c : fingerprint.algorithm)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : fingerprint.value)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty value, as in "sha-256 ", fails here, as does any space after the first one. Only the
  // characters are checked, not their grouping into pairs.
  const bool hex_pairs =
      !fingerprint.value.empty() &&
      std::all_of(fingerprint.value.begin(), fingerprint.value.end(),
                  [](unsigned char c) { return std::isxdigit(c) || c == ':'; });
  if (!hex_pairs)
    return std::nullopt;
  return fingerprint;
}

bool IsDataChannelProtocol(std::string_view protocol) {
  return protocol == "UDP/DTLS/SCTP" || protocol == "DTLS/SCTP";
}

std::optional<uint16_t> ReadSctpPort(const SdpMediaSection& section) {
  if (std::optional<std::string_view> port = section.Attribute("sctp-port")) {
    const std::optional<uint16_t> value = ParseDecimal<uint16_t>(*port);
    // Zero is rejected, and from_chars turns "70000" away as out of range for uint16_t.
    if (!value || *value == 0)
      return std::nullopt;
    return value;
  }
  if (std::optional<std::string_view> map = section.Attribute("sctpmap")) {
    // "5000 webrtc-datachannel 1024"
    const size_t space = map->find(' ');
    const std::optional<uint16_t> value =
        ParseDecimal<uint16_t>(map->substr(0, space));
    // With no space, substr(0, npos) is the whole value, so "5000" parses but is still rejected by
    // the npos test.
    if (!value || *value == 0 || space == std::string_view::npos ||
        !map->substr(space + 1).starts_with("webrtc-datachannel")) {
      return std::nullopt;
    }
    return value;
  }
  return kDefaultSctpPort;
}

const SdpMediaSection* DataChannelSection(const SdpDocument& offer) {
  // The first match in m-line order wins, and rejected sections are skipped.
  for (const SdpMediaSection& section : offer.media) {
    if (section.media == "application" && !section.IsRejected() &&
        IsDataChannelProtocol(section.protocol)) {
      return &section;
    }
  }
  return nullptr;
}

}  // namespace webrtc::internal
