/*
 * Turns the process arguments into StartupSettings. parseCommandLine seeds the HTTP address, auth
 * domain and STUN url, then walks the options with cmdline::getopt, writing each into s, while -C,
 * -n with -u/-U and trailing arguments fill s.config["urls"]. The outcome is {false,0} after -V or
 * help, {false,1} when a config file or publish filter is refused, and {true,0} otherwise. Order
 * matters: -n must come before the -u or -U that uses it, and a later -C replaces the whole
 * config, streams registered before it included.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "version.h"

// Parses the leading base-10 integer and ignores trailing text: "12abc" gives 12, "abc" gives 0,
// and a value outside the range of long gives 0.
int leadingInteger(const std::string& text) {
  // strtol sets errno only on failure, so a stale ERANGE would otherwise zero a good value.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : static_cast<int>(value);
}

namespace {

// One help line: the option column is 36 characters wide, tab included.
void helpLine(std::ostream& out, const std::string& option, const std::string& text) {
  // For "-V" the column "\t -V" is 4 characters and gets 32 spaces; a column of 36 or more is
  // printed unpadded.
  std::string column = "\t " + option;
  if (column.size() < 36) column.append(36 - column.size(), ' ');
  out << column << " : " << text << "\n";
}

// The stream entries must be objects for streams to be registered into them.
bool isUsableConfig(const Json::Value& config, std::string& reason) {
  // A null config means nothing was loaded; it is accepted and becomes objects as streams are
  // registered.
  if (config.isNull()) return true;
  if (!config.isObject()) {
    reason = "the configuration is not a JSON object";
    return false;
  }
  const Json::Value& urls = config["urls"];
  if (urls.isNull()) return true;
  if (!urls.isObject()) {
    reason = "\"urls\" is not a JSON object";
    return false;
  }
  for (const std::string& name : urls.getMemberNames()) {
    const Json::Value& entry = urls[name];
    if (!entry.isObject()) {
      reason = "stream \"" + name + "\" is not a JSON object";
      return false;
    }
    // Only these members are checked, and only when present: {"urls":{"cam":{"video":5}}} is
    // refused because "video" of stream "cam" is not a text.
    for (const char* member : {"video", "audio", "options"}) {
      if (entry.isMember(member) && !entry[member].isString()) {
        reason = "\"" + std::string(member) + "\" of stream \"" + name + "\" is not a text";
        return false;
      }
    }
  }
  return true;
}

// Parses into a temporary and copies it into config only after parsing and isUsableConfig both
// succeed, so a refused file leaves config untouched; errors go to err.
bool loadConfig(const char* path, Json::Value& config, std::ostream& err) {
  std::ifstream file(path);
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::Value parsed;
  bool parsedOk = false;
  try {
    parsedOk = Json::parseFromStream(builder, file, &parsed, &errors);
  } catch (const Json::Exception& error) {  // nesting beyond the reader's limit throws
    errors = error.what();
  }
  if (!parsedOk) {
    err << errors << "\n";
    return false;
  }
  std::string reason;
  if (!isUsableConfig(parsed, reason)) {
    err << "Cannot use configuration file " << path << ": " << reason << "\n";
    return false;
  }
  config = parsed;
  return true;
}

// Compiles the filter once as an ECMAScript regex and discards it; only a thrown regex_error
// matters, and it makes the filter refused.
bool isValidFilter(const std::string& filter, std::ostream& err) {
  try {
    std::regex(filter, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error& error) {
    err << "Invalid publish filter " << filter << ": " << error.what() << "\n";
    return false;
  }
}

// Json operator[] creates the missing "urls" and stream objects and overwrites an earlier url for
// the same member; it relies on isUsableConfig having refused entries that are not objects.
void registerStream(Json::Value& config, const std::string& name, const char* member,
                    const std::string& url) {
  config["urls"][name][member] = url;
}

}  // namespace

// The defaults shown come from s, so they reflect parseCommandLine's seeding and any options
// parsed before the one that triggered help.
void printHelp(const char* program, const StartupSettings& s, std::ostream& out) {
  out << program << "\n";
  out << "  General options\n";
  helpLine(out, "-v[v[v]]", "verbosity");
  helpLine(out, "-V", "print version");
  helpLine(out, "-C config.json", "load urls from JSON config file");
  helpLine(out, "-n name -u videourl -U audiourl", "register a stream with name using url");
  helpLine(out, "[url]", "url to register in the source list");
  out << "\n";
  out << "  HTTP options\n";
  helpLine(out, "-H hostname:port", "HTTP server binding (default " + s.httpAddress + ")");
  helpLine(out, "-w webroot", "path to get static files");
  helpLine(out, "-c sslkeycert", "path to private key and certificate for HTTPS");
  helpLine(out, "-N nbthreads", "number of threads for HTTP server");
  helpLine(out, "-A passwd", "password file for HTTP server access");
  helpLine(out, "-D authDomain",
           std::string("authentication domain for HTTP server access (default:") +
               kDefaultAuthDomain + ")");
  out << "\n";
  out << "  WebRTC options\n";
  helpLine(out, "-S[stun_address]",
           std::string("start embeded STUN server bind to address (default ") +
               kDefaultLocalStunUrl + ")");
  helpLine(out, "-s[stun_address]",
           "use an external STUN server (default:" + s.stunurl + " , -:means no STUN)");
  helpLine(out, "-t[username:password@]turn_address",
           "use an external TURN relay server (default:disabled)");
  helpLine(out, "-T[username:password@]turn_address",
           "start embeded TURN server (default:disabled)");
  helpLine(out, "-R Udp_port_min:Udp_port_min",
           "Set the webrtc udp port range (default:" + s.webrtcUdpPortRange + ")");
  helpLine(out, "-W webrtc_trials_fields",
           "Set the webrtc trials fields (default:" + s.webrtcTrialsFields + ")");
  helpLine(out, "-a[audio layer]",
           "spefify audio capture layer to use (default:" + std::to_string(s.audioLayer) + ")");
  helpLine(out, "-q[filter]", "spefify publish filter (default:" + s.publishFilter + ")");
  helpLine(out, "-o", "use null codec (keep frame encoded)");
  helpLine(out, "-b", "use sdp plan-B (default use unifiedPlan)");
}

CommandLineOutcome parseCommandLine(int argc, char* argv[], const char* port, StartupSettings& s,
                                    std::ostream& out, std::ostream& err) {
  s.httpAddress = std::string("0.0.0.0:") + (port != nullptr ? port : "8000");
  s.authDomain = kDefaultAuthDomain;
  s.stunurl = kDefaultStunUrl;

  cmdline::resetGetopt();
  int c;
  while ((c = cmdline::getopt(argc, argv, kOptionString)) != -1) {
    const std::string arg = cmdline::optarg != nullptr ? cmdline::optarg : "";
    // optarg is null for an omitted optional argument, which is how -S, -s, -T and -a pick their
    // defaults.
    const bool hasArg = cmdline::optarg != nullptr;
    switch (c) {
      case 'v':
        // Each extra v arrives in arg, so -v lowers logLevel by 1 and -vvv by 1+2=3.
        s.logLevel -= 1 + static_cast<int>(arg.size());
        break;
      case 'V':
        out << kVersionText << "\n";
        return {false, 0};
      case 'C':
        if (!loadConfig(cmdline::optarg, s.config, err)) return {false, 1};
        break;
      case 'c': s.sslkeycert = arg; break;
      case 'H': s.httpAddress = arg; break;
      case 'w': s.webroot = arg; break;
      case 'N': s.nbthreads = arg; break;
      case 'A': s.passwdFile = arg; break;
      case 'D': s.authDomain = arg; break;
      case 'X': s.disableXframeOptions = true; break;
      case 'm': s.maxPeerConnections = leadingInteger(arg); break;
      case 'T': {
        // Without a value the embedded TURN server uses the default credential at the default
        // local address; the same url also becomes the relay url.
        const std::string value =
            hasArg ? arg : std::string(kDefaultTurnCredential) + "@" + kDefaultLocalStunUrl;
        s.localturnurl = value;
        s.turnurl = value;
        break;
      }
      case 't': s.turnurl = arg; break;
      case 'S': {
        const std::string value = hasArg ? arg : kDefaultLocalStunUrl;
        s.localstunurl = value;
        s.stunurl = value;
        break;
      }
      case 's': s.stunurl = hasArg ? arg : kDefaultLocalStunUrl; break;
      case 'R': s.webrtcUdpPortRange = arg; break;
      case 'W': s.webrtcTrialsFields = arg; break;
      case 'a': s.audioLayer = hasArg ? leadingInteger(arg) : 10; break;
      case 'q':
        if (!isValidFilter(arg, err)) return {false, 1};
        s.publishFilter = arg;
        break;
      case 'o': s.useNullCodec = true; break;
      case 'b': s.usePlanB = true; break;
      case 'n': s.streamName = arg; break;
      case 'u':
        // Without a preceding -n the url is dropped silently.
        if (!s.streamName.empty()) registerStream(s.config, s.streamName, "video", arg);
        break;
      case 'U':
        if (!s.streamName.empty()) registerStream(s.config, s.streamName, "audio", arg);
        break;
      // Any option not handled above, unknown ones included, prints help and ends with exit code
      // 0.
      default:
        printHelp(argv[0], s, out);
        return {false, 0};
    }
  }
  // Each non-option argument left after getopt becomes a video stream named by its own url.
  for (int i = cmdline::optind; i < argc; ++i) {
    registerStream(s.config, argv[i], "video", argv[i]);
  }
  return {true, 0};
}
