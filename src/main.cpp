#include <csignal>
#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "EmbeddedServers.h"
#include "HttpServerRequestHandler.h"
#include "InterruptWatcher.h"
#include "PeerConnectionManager.h"
#include "ProcessLimits.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"
#include "version.h"

PeerConnectionManager* webrtcServer = nullptr;

namespace {

rtc::Thread* mainThread = nullptr;

const char* const kDefaultHttpWorkers = "400";

std::list<std::string> buildIceServerList(const StartupSettings& s) {
  std::list<std::string> iceServerList;
  if (!s.stunurl.empty() && s.stunurl != "-") iceServerList.push_back("stun:" + s.stunurl);
  if (!s.turnurl.empty()) {
    // The embedded TURN server listens on TCP only: browsers must be told so.
    const bool embedded = s.localturnurl && *s.localturnurl == s.turnurl;
    iceServerList.push_back("turn:" + s.turnurl + (embedded ? "?transport=tcp" : ""));
  }
  return iceServerList;
}

std::vector<std::string> buildHttpOptions(const StartupSettings& s) {
  std::vector<std::string> options = {"document_root", s.webroot, "enable_directory_listing", "no"};
  if (!s.disableXframeOptions) {
    options.insert(options.end(), {"additional_header", "X-Frame-Options: SAMEORIGIN"});
  }
  options.insert(options.end(), {"access_control_allow_origin", "*", "listening_ports",
                                 s.httpAddress, "enable_keep_alive", "yes",
                                 "keep_alive_timeout_ms", "1000", "decode_url", "no"});
  if (!s.sslkeycert.empty()) options.insert(options.end(), {"ssl_certificate", s.sslkeycert});
  // CivetWeb gives each connection a worker until it closes: idle or slow clients must not hold
  // them long (a request within 5 s, keep-alive above), and without "-N" there are enough workers
  // for some hundred such clients. Responses leave at once rather than after delayed ACKs.
  options.insert(options.end(), {"request_timeout_ms", "5000", "tcp_nodelay", "1",
                                 "num_threads", s.nbthreads.empty() ? kDefaultHttpWorkers
                                                                    : s.nbthreads});
  if (!s.passwdFile.empty()) {
    options.insert(options.end(), {"global_auth_file", s.passwdFile, "authentication_domain",
                                   s.authDomain});
  }
  return options;
}

}  // namespace

void sighandler(int /*n*/) {
  std::cout << "SIGINT" << std::endl;
  delete webrtcServer;
  webrtcServer = nullptr;
  mainThread->Quit();
}

int main(int argc, char* argv[]) {
  // Before any thread exists: every peer connection holds descriptors and threads, and every
  // new thread would otherwise get a malloc arena of its own that is never given back.
  limitMallocArenas();
  raiseOpenFileLimit();
  StartupSettings settings;
  const CommandLineOutcome outcome =
      parseCommandLine(argc, argv, std::getenv("PORT"), settings, std::cout, std::cerr);
  if (!outcome.run) return outcome.exitStatus;

  std::cout << "Version:" << kVersionText << std::endl;
  std::cout << settings.config;
  rtc::LogMessage::LogToDebug(settings.logLevel);
  rtc::LogMessage::LogTimestamps(true);
  rtc::LogMessage::LogThreads(true);
  std::cout << "Logger level:" << rtc::LogMessage::GetLogToDebug() << std::endl;

  mainThread = rtc::ThreadManager::Instance()->WrapCurrentThread();
  rtc::InitializeSSL();

  const std::list<std::string> iceServerList = buildIceServerList(settings);
  webrtc::field_trial::InitFieldTrialsFromString(settings.webrtcTrialsFields.c_str());

  webrtcServer = new PeerConnectionManager(
      iceServerList, settings.config["urls"],
      static_cast<webrtc::AudioDeviceModule::AudioLayer>(settings.audioLayer), settings.publishFilter,
      settings.webrtcUdpPortRange, settings.useNullCodec, settings.usePlanB,
      settings.maxPeerConnections);
  if (!webrtcServer->isInitialized()) {
    std::cout << "Cannot Initialize WebRTC server" << std::endl;
  } else {
    const std::vector<std::string> options = buildHttpOptions(settings);
    // Outlives the HTTP server, so that an interrupt during its stop only quits the (ended)
    // loop again instead of killing the process half way through the teardown.
    std::optional<InterruptWatcher> interrupts;
    try {
      const RouteTable routes = webrtcServer->getHttpApi();
      std::cout << "HTTP Listen at " << settings.httpAddress << std::endl;
      HttpServerRequestHandler httpServer(routes, options);
      std::unique_ptr<cricket::StunServer> stunServer;
      std::unique_ptr<cricket::TurnServer> turnServer;
      if (settings.localstunurl) stunServer = startStunServer(mainThread, *settings.localstunurl);
      if (settings.localturnurl) {
        turnServer = startTurnServer(mainThread, *settings.localturnurl, settings.turnurl);
      }
      interrupts.emplace(&sighandler);
      mainThread->Run();
      turnServer.reset();
      stunServer.reset();
    } catch (const CivetException& ex) {
      std::cout << "Cannot Initialize start HTTP server exception:" << ex.what() << std::endl;
    }
  }
  // A start that failed (no engine, no HTTP port) never saw an interrupt: the manager goes here,
  // so that its threads end before the process does instead of being cut off mid-task.
  delete webrtcServer;
  webrtcServer = nullptr;
  rtc::CleanupSSL();
  std::cout << "Exit" << std::endl;
  return 0;
}
