#pragma once

#include <json/json.h>

#include <optional>
#include <ostream>
#include <string>

// The start-up settings of the server, filled from the environment, the command line and the
// configuration file, with their defaults.
struct StartupSettings {
  int logLevel = 4;  // none
  Json::Value config;
  std::string streamName;
  std::string httpAddress;  // "0.0.0.0:" + $PORT, or "0.0.0.0:8000"
  std::string webroot = "./html";
  std::string sslkeycert;
  std::string nbthreads;
  std::string passwdFile;
  std::string authDomain;
  bool disableXframeOptions = false;
  int maxPeerConnections = 0;
  std::optional<std::string> localturnurl;
  std::string turnurl;
  std::optional<std::string> localstunurl;
  std::string stunurl;
  std::string webrtcUdpPortRange = "0:65535";
  std::string webrtcTrialsFields = "WebRTC-FrameDropper/Disabled/";
  int audioLayer = 0;
  std::string publishFilter = ".*";
  bool useNullCodec = false;
  bool usePlanB = false;
};

inline constexpr const char kDefaultStunUrl[] = "stun.l.google.com:19302";
inline constexpr const char kDefaultAuthDomain[] = "mydomain.com";
inline constexpr const char kDefaultLocalStunUrl[] = "0.0.0.0:3478";
inline constexpr const char kDefaultTurnCredential[] = "lqex:lqex";
inline constexpr const char kOptionString[] = "hVv::C:c:H:w:N:A:D:Xm:T::t:S::s::R:W:a::q:obn:u:U:";

// What parsing decided: run the server, or end the process with the given status (help, version,
// unusable configuration).
struct CommandLineOutcome {
  bool run = true;
  int exitStatus = 0;
};

// Parses the command line into settings. `port` is the value of the PORT environment variable
// when set. Help and version texts go to `out`, configuration errors to `err`.
CommandLineOutcome parseCommandLine(int argc, char* argv[], const char* port, StartupSettings& settings,
                                    std::ostream& out, std::ostream& err);

void printHelp(const char* program, const StartupSettings& settings, std::ostream& out);

// Leading decimal integer of a text (blanks and a sign accepted), 0 when there is none.
int leadingInteger(const std::string& text);

// Short-option parser with the state of the classic interface, kept in its own namespace so that
// it does not collide with the C library's.
namespace cmdline {

extern int optind;
extern const char* optarg;
extern int optopt;
extern const char* optcursor;

int getopt(int argc, char* const argv[], const char* optstring);
void resetGetopt();

}  // namespace cmdline
