/*
 * Runs a private pulseaudio daemon for tests. Start makes a temporary folder and writes a startup
 * script that opens a unix socket there and loads a null sink and a sine source. It then spawns
 * the daemon and waits for the socket before putting its address in PULSE_SERVER. Stop and the
 * destructor end the daemon; the destructor also deletes the folder.
 */
#include "test_support/test_pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace webrtc::test {
namespace {

using Clock = std::chrono::steady_clock;

// True only once the child has ended; the call also reaps it, so the pid is not returned again
// afterwards.
bool Exited(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

std::unique_ptr<TestPulseServer> TestPulseServer::Start() {
  // mkdtemp replaces the six Xs in place, so folder_template then holds the created path.
  char folder_template[] = "/tmp/test-pulse-XXXXXX";
  if (!mkdtemp(folder_template))
    return nullptr;
  std::unique_ptr<TestPulseServer> server(new TestPulseServer());
  server->folder_ = folder_template;
  const std::string socket = server->folder_ + "/native";
  server->address_ = "unix:" + socket;
  const std::string script = server->folder_ + "/test.pa";
  {
    std::ofstream out(script);
    out << "load-module module-native-protocol-unix socket=" << socket
        << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=testsink "
           "sink_properties=device.description=TestSink\n"
        << "load-module module-sine-source source_name=tone rate=48000 "
           "frequency=440 source_properties=device.description=TestTone\n";
  }
  // posix_spawnp takes this as the whole environment, so the daemon sees none of the test's
  // variables and its runtime and state paths point into the temporary folder.
  std::vector<std::string> environment = {
      "HOME=" + server->folder_, "XDG_RUNTIME_DIR=" + server->folder_,
      "PULSE_RUNTIME_PATH=" + server->folder_,
      "PULSE_STATE_PATH=" + server->folder_, "PATH=/usr/bin:/bin"};
  // -n skips the default script so only test.pa loads, and an idle time of -1 keeps the daemon
  // running with no clients.
  std::vector<std::string> arguments = {
      "pulseaudio", "-n", "-F", script, "--daemonize=no",
      "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"};
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  const int rc = posix_spawnp(&server->pid_, argv[0], &actions, nullptr,
                              argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    server->pid_ = -1;
    return nullptr;
  }
  // Ready once its socket exists.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  struct stat info;
  while (stat(socket.c_str(), &info) != 0) {
    if (Exited(server->pid_)) {
      server->pid_ = -1;
      return nullptr;
    }
    // On this timeout pid_ stays set, so destroying server still stops the daemon and removes the
    // folder.
    if (Clock::now() > deadline)
      return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  setenv("PULSE_SERVER", server->address_.c_str(), 1);
  return server;
}

void TestPulseServer::Stop() {
  if (pid_ <= 0)
    return;
  // SIGTERM first, then a poll every 10 ms for up to 10 seconds before SIGKILL and a blocking wait
  // that reaps the child.
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Exited(pid_)) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reset so a later Stop, or the destructor's, returns at once.
  pid_ = -1;
}

TestPulseServer::~TestPulseServer() {
  Stop();
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace webrtc::test
