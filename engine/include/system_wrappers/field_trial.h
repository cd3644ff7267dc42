#pragma once

#include <string>
#include <string_view>

// Field trials: "Name/Group/Name2/Group2/". The text passed in is kept, not copied, and must live
// as long as trials are read.
namespace webrtc::field_trial {

void InitFieldTrialsFromString(const char* trials_string);
const char* GetFieldTrialString();
// The group of the named trial, or the empty text.
std::string FindFullName(std::string_view name);
inline bool IsEnabled(std::string_view name) { return FindFullName(name).starts_with("Enabled"); }
inline bool IsDisabled(std::string_view name) { return FindFullName(name).starts_with("Disabled"); }

}  // namespace webrtc::field_trial
