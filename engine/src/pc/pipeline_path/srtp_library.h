#pragma once

#include <string>
#include <vector>

namespace webrtc::internal {

// The files of every libsrtp2 mapped into this process, in the order of the
// map. GStreamer's srtp plug-in takes the copy that is already loaded under the
// same soname; more than one entry means two copies run side by side.
std::vector<std::string> LoadedSrtpLibraries();

// Same, from the text of a /proc/<pid>/maps file.
std::vector<std::string> SrtpLibrariesInMaps(const std::string& maps);

// Logs the library SRTP runs on once the srtp plug-in is loaded; warns when
// there are two, or when the engine was built for its OpenSSL copy and the
// plug-in took another.
void CheckSrtpLibrary();

}  // namespace webrtc::internal
