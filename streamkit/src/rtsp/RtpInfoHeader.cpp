/*
 * Parses and builds the RTP-Info header of a PLAY answer. Parsing splits the text into entries at
 * commas that begin a new url= item, then splits each entry at ';' into name=value parameters,
 * keeping url, seq and rtptime and ignoring other names. A bad seq or rtptime, an entry without
 * url, more than kMaxRtpInfoEntries entries or an empty result makes the whole parse fail.
 */
#include "rtsp/RtpInfoHeader.h"

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

bool isUrlEntry(std::string_view item) { return startsWithIgnoreCase(trim(item), "url="); }

}  // namespace

std::optional<std::vector<RtpInfoEntry>> parseRtpInfoHeader(std::string_view text) {
  if (text.size() > kMaxRtpInfoText) return std::nullopt;
  std::vector<RtpInfoEntry> entries;
  std::string_view rest = text;
  while (!rest.empty()) {
    // A URL may itself hold a comma; an entry only ends at a comma that starts a new "url=".
    std::string_view entry = rest;
    size_t cut = 0;
    while ((cut = rest.find(',', cut)) != std::string_view::npos &&
           !isUrlEntry(rest.substr(cut + 1)))
      ++cut;
    entry = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (trim(entry).empty()) continue;
    // Checked before adding, so a 33rd non-empty entry rejects the whole header.
    if (entries.size() == kMaxRtpInfoEntries) return std::nullopt;

    RtpInfoEntry info;
    bool haveUrl = false;
    while (!entry.empty()) {
      const std::string_view parameter = trim(nextToken(entry, ';'));
      const size_t equals = parameter.find('=');
      // Parameters without '=' are skipped.
      if (equals == std::string_view::npos) continue;
      const std::string_view name = trim(parameter.substr(0, equals));
      const std::string_view value = trim(parameter.substr(equals + 1));
      if (equalsIgnoreCase(name, "url")) {
        info.url = value;
        haveUrl = true;
      } else if (equalsIgnoreCase(name, "seq")) {
        // The value is bounded by 0xFFFF, so the cast to uint16_t cannot truncate.
        const auto seq = parseDecimal(value, 0xFFFF);
        if (!seq) return std::nullopt;
        info.seq = static_cast<uint16_t>(*seq);
      } else if (equalsIgnoreCase(name, "rtptime")) {
        const auto rtptime = parseDecimal(value, 0xFFFFFFFF);
        if (!rtptime) return std::nullopt;
        info.rtptime = static_cast<uint32_t>(*rtptime);
      }
    }
    if (!haveUrl) return std::nullopt;
    entries.push_back(std::move(info));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

// Absent seq or rtptime are left out; an empty list yields an empty string, which
// parseRtpInfoHeader would reject.
std::string formatRtpInfoHeader(const std::vector<RtpInfoEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (!text.empty()) text += ',';
    text += "url=" + entry.url;
    if (entry.seq) text += ";seq=" + std::to_string(*entry.seq);
    if (entry.rtptime) text += ";rtptime=" + std::to_string(*entry.rtptime);
  }
  return text;
}

}  // namespace streamkit::rtsp
