/*
 * Finds which libsrtp2 files are mapped into this process and logs the result. LoadedSrtpLibraries
 * reads /proc/self/maps and hands the text to SrtpLibrariesInMaps, which returns the matching
 * paths. CheckSrtpLibrary warns when none or several are found, and otherwise logs the single one.
 */
#include "pc/pipeline_path/srtp_library.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#ifdef ENGINE_SRTP_OPENSSL
#include <srtp2/srtp.h>
#endif

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

constexpr std::string_view kLibraryName = "libsrtp2.so";

bool IsSrtpLibrary(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view file =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A prefix match, so versioned files count too: "/usr/lib/libsrtp2.so.1" gives the file
  // "libsrtp2.so.1", whose first 11 characters are "libsrtp2.so".
  return file.substr(0, kLibraryName.size()) == kLibraryName;
}

}  // namespace

std::vector<std::string> SrtpLibrariesInMaps(const std::string& maps) {
  std::vector<std::string> libraries;
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    // address perms offset dev inode path: the path is the sixth field and
    // may hold spaces.
    std::istringstream fields(line);
    std::string field;
    int read = 0;
    // A line with fewer than five fields leaves the stream failed, so the getline below reads
    // nothing and the empty path skips the line; an anonymous mapping has exactly five fields and
    // also ends with an empty path.
    while (read < 5 && fields >> field)
      ++read;
    std::string path;
    std::getline(fields >> std::ws, path);
    // Only absolute paths count; pseudo entries such as "[heap]" are skipped.
    if (path.empty() || path.front() != '/' || !IsSrtpLibrary(path))
      continue;
    // One library is mapped in several segments, one line each: it is kept once, at its first
    // position.
    if (std::find(libraries.begin(), libraries.end(), path) ==
        libraries.end()) {
      libraries.push_back(path);
    }
  }
  return libraries;
}

std::vector<std::string> LoadedSrtpLibraries() {
  std::ifstream file("/proc/self/maps");
  std::stringstream text;
  text << file.rdbuf();
  return SrtpLibrariesInMaps(text.str());
}

void CheckSrtpLibrary() {
  const std::vector<std::string> libraries = LoadedSrtpLibraries();
  if (libraries.empty()) {
    RTC_LOG(LS_WARNING) << "No SRTP library is loaded";
    return;
  }
  if (libraries.size() > 1) {
    std::string list;
    for (const std::string& path : libraries)
      list += (list.empty() ? "" : ", ") + path;
    RTC_LOG(LS_WARNING) << "Two SRTP libraries are loaded: " << list;
    return;
  }
#ifdef ENGINE_SRTP_OPENSSL
  // The OpenSSL build also names the libsrtp version it was compiled against.
  RTC_LOG(LS_INFO) << "SRTP by " << srtp_get_version_string()
                   << " on OpenSSL (" << libraries.front() << ")";
#else
  RTC_LOG(LS_INFO) << "SRTP by " << libraries.front();
#endif
}

}  // namespace webrtc::internal
