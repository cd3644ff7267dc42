/*
 * Keeps one process-wide trials text and finds the group a named trial is assigned in it, by
 * scanning "Name/Group/" pairs from the start.
 */
#include "system_wrappers/field_trial.h"

#include <atomic>

namespace webrtc::field_trial {
namespace {

std::atomic<const char*> g_trials{nullptr};

}  // namespace

// Only the pointer is kept, so the text must outlive every later lookup.
void InitFieldTrialsFromString(const char* trials_string) { g_trials.store(trials_string); }

const char* GetFieldTrialString() { return g_trials.load(); }

std::string FindFullName(std::string_view name) {
  const char* trials = g_trials.load();
  if (trials == nullptr || name.empty()) return {};
  // Pairs of "Name/Group/"; a malformed text simply yields no match from there on.
  std::string_view rest(trials);
  while (!rest.empty()) {
    const size_t name_end = rest.find('/');
    if (name_end == std::string_view::npos) break;
    const size_t group_end = rest.find('/', name_end + 1);
    if (group_end == std::string_view::npos) break;
    if (rest.substr(0, name_end) == name) {
      // E.g. "A/x/B/y/" searched for "B" skips "A/x/" and yields "y"; the first matching pair
      // wins.
      return std::string(rest.substr(name_end + 1, group_end - name_end - 1));
    }
    rest.remove_prefix(group_end + 1);
  }
  return {};
}

}  // namespace webrtc::field_trial
