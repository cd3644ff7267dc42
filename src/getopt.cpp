#include <cstring>

#include "CommandLine.h"

namespace cmdline {

int optind = 1;
const char* optarg = nullptr;
int optopt = 0;
const char* optcursor = nullptr;

void resetGetopt() {
  optind = 1;
  optarg = nullptr;
  optopt = 0;
  optcursor = nullptr;
}

// Options end at the first argument that is not one; arguments are never reordered. A cluster
// ("-ob") is read one character per call; "::" marks an argument that counts only when attached.
int getopt(int argc, char* const argv[], const char* optstring) {
  optarg = nullptr;
  optopt = 0;
  if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-' ||
      std::strcmp(argv[optind], "-") == 0) {
    optcursor = nullptr;
    return -1;
  }
  if (std::strcmp(argv[optind], "--") == 0) {
    ++optind;
    optcursor = nullptr;
    return -1;
  }
  if (optcursor == nullptr || *optcursor == '\0') optcursor = argv[optind] + 1;

  const char c = *optcursor;
  optopt = static_cast<unsigned char>(c);
  const char* spec = std::strchr(optstring, c);
  if (spec == nullptr || spec[1] != ':') {
    const int result = spec == nullptr ? '?' : c;
    ++optcursor;
    if (*optcursor == '\0') {
      ++optind;
      optcursor = nullptr;
    }
    return result;
  }

  int result = c;
  if (optcursor[1] != '\0') {
    optarg = optcursor + 1;
  } else if (spec[2] != ':') {
    ++optind;
    if (optind < argc) {
      optarg = argv[optind];
    } else {
      result = optstring[0] == ':' ? ':' : '?';
    }
  }
  optcursor = nullptr;
  ++optind;
  return result;
}

}  // namespace cmdline
