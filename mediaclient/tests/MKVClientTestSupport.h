/*
 * Records every session offer and frame an MKVClient hands its callback, keyed by session id. It
 * can stop the loop after a set number of frames. runLoop guards mainloop with a delayed watchdog
 * task that stops the loop when time runs out, then unschedules it. A client that never finishes
 * thus fails a test instead of blocking it.
 */
#pragma once

// A recording MKVClient callback and helpers to run a client's loop with a bound.

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Environment.h"
#include "MKVClient.h"

namespace mkvclienttest {

using Bytes = std::vector<uint8_t>;

struct Session {
  std::string id, media, codec, sdp;
  bool accepted = false;
};

struct Frame {
  Bytes data;  // prefix included
  timeval pts{};
};

class RecordingCallback : public MKVClient::Callback {
 public:
  // Decides each offer; the default accepts all.
  std::function<bool(const Session&)> accept = [](const Session&) { return true; };
  std::function<void(MKVClient&)> afterEndOfFile;
  std::vector<Session> sessions;
  std::map<std::string, std::vector<Frame>> frames;  // by session id
  int endOfFileCalls = 0;
  size_t stopAfterFrames = 0;  // 0: never
  Environment* env = nullptr;

  bool onNewSession(const char* id, const char* media, const char* codec,
                    const char* sdp) override {
    Session session{id, media, codec, sdp, false};
    // The answer is kept with the session, so tests can tell refused offers from accepted ones.
    session.accepted = accept(session);
    sessions.push_back(session);
    return session.accepted;
  }
  bool onData(const char* id, unsigned char* buffer, ssize_t size, timeval pts) override {
    frames[id].push_back({Bytes(buffer, buffer + size), pts});
    // The count only advances while stopAfterFrames is nonzero. The loop stops just when the count
    // reaches that number and env is set.
    if (stopAfterFrames != 0 && ++m_frameCount == stopAfterFrames && env) env->stop();
    return true;
  }
  void onEndOfFile(MKVClient& client) override {
    ++endOfFileCalls;
    // Passes on to the base, so its own end-of-file handling still runs.
    MKVClient::Callback::onEndOfFile(client);
  }

  const Session* session(const std::string& media) const {
    for (const Session& s : sessions) {
      if (s.media == media) return &s;
    }
    return nullptr;
  }
  // Uses operator[], so asking for a session without frames adds an empty list under its id.
  const std::vector<Frame>& framesOf(const Session& s) { return frames[s.id]; }

 private:
  size_t m_frameCount = 0;
};

// Runs the loop until it stops by itself or `limitMs` passes; true if it stopped by itself.
inline bool runLoop(Environment& env, int64_t limitMs) {
  struct Watchdog {
    Environment* env;
    bool fired = false;
  } watchdog{&env};
  TaskToken token = env.taskScheduler().scheduleDelayedTask(
      limitMs * 1000,
      [](void* data) {
        auto* w = static_cast<Watchdog*>(data);
        w->fired = true;
        w->env->stop();
      },
      &watchdog);
  env.mainloop();
  // Removes the watchdog when the loop stopped by itself. Otherwise it could fire on a later run
  // and reach this already-returned Watchdog.
  env.taskScheduler().unscheduleDelayedTask(token);
  return !watchdog.fired;
}

}  // namespace mkvclienttest
