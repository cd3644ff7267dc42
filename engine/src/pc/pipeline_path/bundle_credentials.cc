/*
 * Copies the ICE credentials of a BUNDLE group's first section into the group's other sections.
 * Credential reads each value from the first section, else from the session lines, and Replace
 * rewrites matching lines in place.
 */
#include "pc/pipeline_path/bundle_credentials.h"

#include <optional>
#include <string>
#include <vector>

namespace webrtc::internal {
namespace {

// The section's own value of the attribute, else the session's.
std::optional<std::string> Credential(const SdpDocument& document,
                                      const SdpMediaSection& section,
                                      std::string_view name) {
  // A section-level attribute wins over a session-level one.
  if (std::optional<std::string_view> value = section.Attribute(name))
    return std::string(*value);
  // Session lines are kept as raw text. For example, "a=ice-ufrag:abc" matches this prefix and
  // yields "abc".
  const std::string prefix = "a=" + std::string(name) + ":";
  for (const std::string& line : document.session_lines) {
    if (line.starts_with(prefix))
      return line.substr(prefix.size());
  }
  return std::nullopt;
}

bool Replace(SdpMediaSection* section,
             std::string_view name,
             const std::string& value) {
  const std::string prefix = "a=" + std::string(name) + ":";
  bool changed = false;
  for (std::string& line : section->lines) {
    // Only existing lines are rewritten, so a section without the attribute gets none added. Lines
    // already equal are left alone, so `changed` reports real edits only.
    if (line.starts_with(prefix) && line != prefix + value) {
      line = prefix + value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool ShareBundleCredentials(SdpDocument* document) {
  const std::vector<std::string> mids = document->BundleMids();
  // A group of one section has nothing to share.
  if (mids.size() < 2)
    return false;
  const std::optional<size_t> tagged = document->FindMid(mids.front());
  if (!tagged)
    return false;
  const SdpMediaSection& first = document->media[*tagged];
  const std::optional<std::string> ufrag =
      Credential(*document, first, "ice-ufrag");
  const std::optional<std::string> pwd =
      Credential(*document, first, "ice-pwd");
  // Without both values nothing is written, so no section ends up with half a pair.
  if (!ufrag || !pwd)
    return false;
  bool changed = false;
  for (size_t i = 1; i < mids.size(); ++i) {
    const std::optional<size_t> index = document->FindMid(mids[i]);
    // Mids that are not found are skipped, as is one naming the first section again.
    if (!index || *index == *tagged)
      continue;
    SdpMediaSection& section = document->media[*index];
    // Replace comes first, so `|| changed` cannot short-circuit the edit away.
    changed = Replace(&section, "ice-ufrag", *ufrag) || changed;
    changed = Replace(&section, "ice-pwd", *pwd) || changed;
  }
  return changed;
}

}  // namespace webrtc::internal
