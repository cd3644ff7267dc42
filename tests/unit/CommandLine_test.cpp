/*
 * Tests the startup command-line parser. Each case builds an argv, runs parseCommandLine with an
 * optional port string, and captures both output streams. Cases that run are checked through the
 * StartupSettings they produce, and cases that stop are checked by exit status and by which stream
 * received text. Option order matters throughout: later options override earlier ones, -C replaces
 * the stream config built so far, and trailing words become streams. Configuration files go into
 * one temporary folder per process, made on first use and removed at exit.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The result of one parse: the settings, the outcome and what went to each stream.
struct Parsed {
  StartupSettings settings;
  CommandLineOutcome outcome;
  std::string out;
  std::string err;
};

// args is taken by value, so arg.data() can give the mutable char* that argv needs, and the
// strings stay alive until parseCommandLine returns.
Parsed parse(std::vector<std::string> args, const char* port = nullptr) {
  // argv[0] is a program name, because parsing starts after it.
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv ends in a null pointer, as main's argv does.
  argv.push_back(nullptr);
  Parsed parsed;
  std::ostringstream out, err;
  parsed.outcome =
      parseCommandLine(static_cast<int>(args.size()), argv.data(), port, parsed.settings, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// Configuration files of this process, in a folder of its own: ctest runs each case as a
// separate process, several at a time.
class ConfigFolder {
 public:
  // mkdtemp replaces the XXXXXX in place; if it fails, m_path stays empty and files are written by
  // bare name in the current directory.
  ConfigFolder() {
    std::string pattern = testing::TempDir() + "cmdline_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  // The error_code overload keeps remove_all from throwing out of the destructor.
  ~ConfigFolder() {
    std::error_code error;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

std::string writeFile(const std::string& name, const std::string& content) {
  // A function-local static is built on the first call, so it exists even when writeFile runs
  // during static initialization of kCameraConfig below, and it is destroyed at process exit.
  static const ConfigFolder folder;
  const std::string path = (folder.path() / name).string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is used.
  std::ofstream(path) << content;
  return path;
}

// Builds expected config values from JSON text for comparison with the parsed settings.
Json::Value json(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}

// Written once at static initialization, before any test runs, and shared by the cases that load
// it.
const std::string kCameraConfig =
    writeFile("camera.json", R"({"urls":{"cam":{"video":"file.mkv"}}})");

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  // nullptr means no port is given, and the address keeps its 8000 default.
  const char* port;
  std::function<void(const StartupSettings&)> check;
};

// Names the case in test output instead of a dump of its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunningCommandLine : public testing::TestWithParam<RunCase> {};

// Every run case must leave both output streams empty.
TEST_P(RunningCommandLine, SetsSettings) {
  const RunCase& c = GetParam();
  const Parsed parsed = parse(c.args, c.port);
  ASSERT_TRUE(parsed.outcome.run) << parsed.out << parsed.err;
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(parsed.err, "");
  c.check(parsed.settings);
}

using S = const StartupSettings&;

// One case per entry; the formatter would spread each over four lines.
// clang-format off
const RunCase kRunCases[] = {
    {"Defaults", {}, nullptr,
     [](S s) {
       // The default level is 4. The verbosity cases show each -v lowering it by one, plus one for
       // each attached character: -vvv gives 1, -vx gives 4-2=2, and -vvvvvv gives 4-6=-2.
       EXPECT_EQ(s.logLevel, 4);
       EXPECT_TRUE(s.config.isNull());
       EXPECT_EQ(s.httpAddress, "0.0.0.0:8000");
       EXPECT_EQ(s.webroot, "./html");
       EXPECT_EQ(s.stunurl, kDefaultStunUrl);
       EXPECT_EQ(s.authDomain, kDefaultAuthDomain);
       EXPECT_FALSE(s.localstunurl.has_value());
       EXPECT_FALSE(s.localturnurl.has_value());
       EXPECT_EQ(s.turnurl, "");
       EXPECT_EQ(s.webrtcUdpPortRange, "0:65535");
       EXPECT_EQ(s.webrtcTrialsFields, "WebRTC-FrameDropper/Disabled/");
       EXPECT_EQ(s.publishFilter, ".*");
       EXPECT_EQ(s.audioLayer, 0);
       EXPECT_FALSE(s.useNullCodec || s.usePlanB || s.disableXframeOptions);
     }},
    {"VerbosityAttachedLetters", {"-vvv"}, nullptr, [](S s) { EXPECT_EQ(s.logLevel, 1); }},
    {"VerbositySeparateOptions", {"-v", "-v", "-v"}, nullptr, [](S s) { EXPECT_EQ(s.logLevel, 1); }},
    {"VerbosityAlone", {"-v"}, nullptr, [](S s) { EXPECT_EQ(s.logLevel, 3); }},
    {"VerbosityAnyAttachedCharacterCounts", {"-vx"}, nullptr, [](S s) { EXPECT_EQ(s.logLevel, 2); }},
    {"VerbosityHasNoLowerBound", {"-vvvvvv"}, nullptr, [](S s) { EXPECT_EQ(s.logLevel, -2); }},
    {"ClusterOfFlags", {"-ob"}, nullptr,
     [](S s) {
       // Single-letter flags may be clustered behind one dash.
       EXPECT_TRUE(s.useNullCodec);
       EXPECT_TRUE(s.usePlanB);
     }},
    {"ClusterEndingWithArgumentOption", {"-obn", "cam"}, nullptr,
     [](S s) {
       EXPECT_TRUE(s.useNullCodec);
       EXPECT_TRUE(s.usePlanB);
       // An argument-taking letter at the end of a cluster takes the next word. A name alone adds
       // no stream, so config stays null. -w likewise takes "-dir" even though it starts with a
       // dash.
       EXPECT_EQ(s.streamName, "cam");
       EXPECT_TRUE(s.config.isNull());
     }},
    {"AddressAttached", {"-H127.0.0.1:9000"}, nullptr,
     [](S s) { EXPECT_EQ(s.httpAddress, "127.0.0.1:9000"); }},
    {"AddressSeparate", {"-H", "127.0.0.1:9000"}, nullptr,
     [](S s) { EXPECT_EQ(s.httpAddress, "127.0.0.1:9000"); }},
    {"RequiredArgumentMayStartWithDash", {"-w", "-dir"}, nullptr,
     [](S s) { EXPECT_EQ(s.webroot, "-dir"); }},
    {"EmbeddedStunTakesNoSeparateArgument", {"-S", "198.18.0.9:5000"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.localstunurl, "0.0.0.0:3478");
       EXPECT_EQ(s.stunurl, "0.0.0.0:3478");
       EXPECT_EQ(s.config, json(R"({"urls":{"198.18.0.9:5000":{"video":"198.18.0.9:5000"}}})"));
     }},
    {"EmbeddedStunAttachedAddress", {"-S198.18.0.9:5000"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.localstunurl, "198.18.0.9:5000");
       EXPECT_EQ(s.stunurl, "198.18.0.9:5000");
     }},
    {"StunFollowedBySeparateDash", {"-s", "-"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.stunurl, "0.0.0.0:3478");
       EXPECT_EQ(s.config, json(R"({"urls":{"-":{"video":"-"}}})"));
     }},
    {"NoStun", {"-s-"}, nullptr,
     [](S s) {
       // An attached "-" keeps the literal "-", which the help text describes as no STUN.
       EXPECT_EQ(s.stunurl, "-");
       EXPECT_TRUE(s.config.isNull());
     }},
    {"EmbeddedStunWithExternalStunAddress", {"-S", "-s198.18.0.9:3478"}, nullptr,
     [](S s) {
       // -S sets both urls, and a later -s replaces only the external one.
       EXPECT_EQ(s.localstunurl, "0.0.0.0:3478");
       EXPECT_EQ(s.stunurl, "198.18.0.9:3478");
     }},
    {"EmbeddedTurnThenExternalTurn", {"-T", "-tuser:pass@198.18.0.9:3478"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.localturnurl, "lqex:lqex@0.0.0.0:3478");
       EXPECT_EQ(s.turnurl, "user:pass@198.18.0.9:3478");
     }},
    {"ExternalTurnThenEmbeddedTurn", {"-tuser:pass@198.18.0.9:3478", "-T"}, nullptr,
     [](S s) {
       // -T sets both TURN urls, so whichever of -t and -T comes last decides turnurl.
       EXPECT_EQ(s.localturnurl, "lqex:lqex@0.0.0.0:3478");
       EXPECT_EQ(s.turnurl, "lqex:lqex@0.0.0.0:3478");
     }},
    {"EmbeddedTurnAttached", {"-Ta:b@127.0.0.1:3479"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.localturnurl, "a:b@127.0.0.1:3479");
       EXPECT_EQ(s.turnurl, "a:b@127.0.0.1:3479");
     }},
    {"VideoUrlBeforeNameIsIgnored", {"-u", "file.mkv"}, nullptr,
     [](S s) { EXPECT_TRUE(s.config.isNull()); }},
    {"NamedStreamWithVideoAndAudio", {"-n", "cam", "-u", "v.mkv", "-U", "a.mkv"}, nullptr,
     [](S s) {
       // -u and -U attach to the stream last named by -n; a -u with no name before it is dropped.
       EXPECT_EQ(s.config, json(R"({"urls":{"cam":{"video":"v.mkv","audio":"a.mkv"}}})"));
     }},
    {"ConfigFileReplacesEarlierStreams", {"-n", "old", "-u", "v.mkv", "-C", kCameraConfig}, nullptr,
     [](S s) { EXPECT_EQ(s.config, json(R"({"urls":{"cam":{"video":"file.mkv"}}})")); }},
    {"StreamsAfterConfigFileAreAdded", {"-C", kCameraConfig, "-n", "new", "-u", "v.mkv"}, nullptr,
     [](S s) {
       // Streams named after -C are added to the loaded config, while streams named before it are
       // discarded, as the case above shows.
       EXPECT_EQ(s.config,
                 json(R"({"urls":{"cam":{"video":"file.mkv"},"new":{"video":"v.mkv"}}})"));
     }},
    {"AudioAddedToConfiguredStream", {"-C", kCameraConfig, "-n", "cam", "-U", "a.mkv"}, nullptr,
     [](S s) {
       // Naming a stream that the file already has adds audio to it and keeps its video.
       EXPECT_EQ(s.config, json(R"({"urls":{"cam":{"video":"file.mkv","audio":"a.mkv"}}})"));
     }},
    {"TrailingArgumentsAreStreams", {"a.mkv", "b.mkv"}, nullptr,
     [](S s) {
       // Each trailing word becomes a stream named after itself that plays itself.
       EXPECT_EQ(s.config,
                 json(R"({"urls":{"a.mkv":{"video":"a.mkv"},"b.mkv":{"video":"b.mkv"}}})"));
     }},
    {"OptionAfterTrailingArgumentIsAnArgument", {"a.mkv", "-o"}, nullptr,
     [](S s) {
       // Once a trailing word is seen, later dashed words are streams as well, not options.
       EXPECT_FALSE(s.useNullCodec);
       EXPECT_EQ(s.config, json(R"({"urls":{"a.mkv":{"video":"a.mkv"},"-o":{"video":"-o"}}})"));
     }},
    {"DoubleDashEndsOptions", {"--", "-o"}, nullptr,
     [](S s) {
       EXPECT_FALSE(s.useNullCodec);
       EXPECT_EQ(s.config, json(R"({"urls":{"-o":{"video":"-o"}}})"));
     }},
    {"SingleDashIsAStream", {"-"}, nullptr,
     [](S s) { EXPECT_EQ(s.config, json(R"({"urls":{"-":{"video":"-"}}})")); }},
    {"PortFromEnvironment", {}, "9000", [](S s) { EXPECT_EQ(s.httpAddress, "0.0.0.0:9000"); }},
    {"EmptyPortFromEnvironment", {}, "", [](S s) { EXPECT_EQ(s.httpAddress, "0.0.0.0:"); }},
    {"AddressOptionWinsOverPort", {"-H", "127.0.0.1:1"}, "9000",
     [](S s) { EXPECT_EQ(s.httpAddress, "127.0.0.1:1"); }},
    {"NumbersReadFromLeadingDigits", {"-m12abc", "-a7x"}, nullptr,
     [](S s) {
       // Numbers come from leading digits only: "12abc" gives 12, and text without digits gives 0.
       EXPECT_EQ(s.maxPeerConnections, 12);
       EXPECT_EQ(s.audioLayer, 7);
     }},
    {"NumbersWithoutDigitsAreZero", {"-mabc", "-ax"}, nullptr,
     [](S s) {
       EXPECT_EQ(s.maxPeerConnections, 0);
       EXPECT_EQ(s.audioLayer, 0);
     }},
    {"AudioLayerWithoutArgumentIsDummy", {"-a", "5"}, nullptr,
     [](S s) {
       // -a takes only an attached value; on its own it sets 10, and the separate "5" becomes a
       // stream.
       EXPECT_EQ(s.audioLayer, 10);
       EXPECT_EQ(s.config, json(R"({"urls":{"5":{"video":"5"}}})"));
     }},
    {"TextSettings",
     {"-c", "k.pem", "-w", "/www", "-N", "4", "-A", "pw", "-D", "dom", "-R", "1:2", "-W", "F/E/", "-q",
      "rtsp://", "-X"},
     nullptr,
     [](S s) {
       // Text options are stored as given, including the thread count "4", which stays text.
       EXPECT_EQ(s.sslkeycert, "k.pem");
       EXPECT_EQ(s.webroot, "/www");
       EXPECT_EQ(s.nbthreads, "4");
       EXPECT_EQ(s.passwdFile, "pw");
       EXPECT_EQ(s.authDomain, "dom");
       EXPECT_EQ(s.webrtcUdpPortRange, "1:2");
       EXPECT_EQ(s.webrtcTrialsFields, "F/E/");
       EXPECT_EQ(s.publishFilter, "rtsp://");
       EXPECT_TRUE(s.disableXframeOptions);
     }},
    {"NullConfigFileIsEmpty", {"-C", writeFile("null.json", "null")}, nullptr,
     [](S s) { EXPECT_TRUE(s.config.isNull()); }},
    {"OtherTopLevelMembersKept", {"-C", writeFile("extra.json", R"({"other":[1],"urls":{}})")},
     nullptr, [](S s) { EXPECT_EQ(s.config, json(R"({"other":[1],"urls":{}})")); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RunningCommandLine, testing::ValuesIn(kRunCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Cases that end the process instead of running: help, version, or an unusable setting.
struct StopCase {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
  const char* outContains;  // nullptr: nothing on standard output
  bool errorMessage;        // a message on standard error
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StoppingCommandLine : public testing::TestWithParam<StopCase> {};

// Help, -V, unknown letters, a bare colon and a missing required argument all exit with 0 and
// print to standard output. Unusable config files and an invalid publish filter exit with 1, with
// a message only on standard error.
TEST_P(StoppingCommandLine, EndsWithStatus) {
  const StopCase& c = GetParam();
  const Parsed parsed = parse(c.args);
  EXPECT_FALSE(parsed.outcome.run);
  EXPECT_EQ(parsed.outcome.exitStatus, c.exitStatus);
  if (c.outContains == nullptr) {
    EXPECT_EQ(parsed.out, "");
  } else {
    // Help shows values set by earlier options, such as -H, -R, -s, -a and -q, but always the
    // default auth domain. An option before a bad -C is never reached, so -h after it prints
    // nothing.
    EXPECT_NE(parsed.out.find(c.outContains), std::string::npos) << parsed.out;
  }
  EXPECT_EQ(!parsed.err.empty(), c.errorMessage) << parsed.err;
}

// One case per entry; the formatter would spread each over four lines.
// clang-format off
const StopCase kStopCases[] = {
    {"Help", {"-h"}, 0, "  General options\n", false},
    {"UnknownOption", {"-Z"}, 0, "  General options\n", false},
    {"UnknownOptionInCluster", {"-oZ"}, 0, "  General options\n", false},
    {"ColonIsNoOption", {"-:"}, 0, "  General options\n", false},
    {"RequiredArgumentMissing", {"-H"}, 0, "  General options\n", false},
    {"Version", {"-V"}, 0, "/Linux-", false},
    {"HelpShowsCurrentAddress", {"-H", "127.0.0.1:1234", "-h"}, 0,
     "HTTP server binding (default 127.0.0.1:1234)\n", false},
    {"HelpShowsCurrentPortRange", {"-R", "1000:2000", "-h"}, 0,
     "udp port range (default:1000:2000)\n", false},
    {"HelpShowsCurrentStun", {"-s-", "-h"}, 0, "(default:- , -:means no STUN)\n", false},
    {"HelpShowsCurrentAudioLayerAndFilter", {"-a3", "-qscreen://", "-Z"}, 0,
     "(default:3)\n\t -q[filter]                         : spefify publish filter "
     "(default:screen://)\n",
     false},
    {"HelpShowsDefaultAuthDomainOnly", {"-D", "other", "-h"}, 0,
     "access (default:mydomain.com)\n", false},
    {"ConfigFileMissing", {"-C", "/nonexistent/config.json"}, 1, nullptr, true},
    {"ConfigFileNotJson", {"-C", writeFile("bad.json", "{\"urls\": ")}, 1, nullptr, true},
    {"ConfigNotAnObject", {"-C", writeFile("array.json", "[1, 2]")}, 1, nullptr, true},
    {"ConfigIsAText", {"-C", writeFile("text.json", "\"cam\"")}, 1, nullptr, true},
    {"ConfigUrlsNotAnObject", {"-C", writeFile("urls.json", R"({"urls": ["cam"]})")}, 1, nullptr,
     true},
    {"ConfigEntryNotAnObject", {"-C", writeFile("entry.json", R"({"urls": {"cam": "v.mkv"}})")}, 1,
     nullptr, true},
    {"ConfigVideoNotAText",
     {"-C", writeFile("video.json", R"({"urls": {"cam": {"video": 3}}})")}, 1, nullptr, true},
    {"BadConfigStopsBeforeLaterOptions", {"-C", writeFile("bad2.json", "x"), "-h"}, 1, nullptr,
     true},
    {"ConfigNestedTooDeep", {"-C", writeFile("deep.json", std::string(5000, '['))}, 1, nullptr,
     true},
    {"InvalidPublishFilter", {"-q", "(rtsp"}, 1, nullptr, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, StoppingCommandLine, testing::ValuesIn(kStopCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLine, ParsingTwiceStartsFromScratch) {
  // The option parser keeps state between calls; a second parse must not inherit it.
  parse({"-ob", "a.mkv"});
  // -v can give 3 only if the earlier -ob and the "a.mkv" stream left nothing behind.
  const Parsed parsed = parse({"-v"});
  EXPECT_EQ(parsed.settings.logLevel, 3);
  EXPECT_TRUE(parsed.settings.config.isNull());
}

TEST(LeadingInteger, ReadsLeadingDecimalNumber) {
  // Leading spaces and a sign are accepted, and reading stops at the first non-digit.
  EXPECT_EQ(leadingInteger("  -12abc"), -12);
  EXPECT_EQ(leadingInteger("+7"), 7);
  EXPECT_EQ(leadingInteger("x1"), 0);
  EXPECT_EQ(leadingInteger(""), 0);
  // A number out of range gives 0, not a clamped value.
  EXPECT_EQ(leadingInteger("99999999999999999999999"), 0);
}

}  // namespace
