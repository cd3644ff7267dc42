#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace webrtc::test {

// A PulseAudio daemon of the test's own, in a fresh runtime folder, with a
// null sink "TestSink" and a 440 Hz sine source "TestTone". Clients reach it
// through PULSE_SERVER, which Start sets for this process. The daemon is
// ended by its pid when the object goes.
class TestPulseServer {
 public:
  // Null when pulseaudio cannot be started (for example, not installed).
  static std::unique_ptr<TestPulseServer> Start();
  ~TestPulseServer();
  TestPulseServer(const TestPulseServer&) = delete;
  TestPulseServer& operator=(const TestPulseServer&) = delete;

  // "unix:<socket>", the value of PULSE_SERVER.
  const std::string& address() const { return address_; }
  // Ends the daemon now (clients see their connection fail).
  void Stop();

 private:
  TestPulseServer() = default;

  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace webrtc::test
