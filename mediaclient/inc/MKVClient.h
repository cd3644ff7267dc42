#pragma once

#include <vector>

#include "Environment.h"
#include "SessionCallback.h"
#include "SessionSink.h"

class MatroskaFile;
class MatroskaDemux;

// Reads a Matroska file for one source: offers each track to the callback with
// its SDP description, reads every track through a SessionSink (the frames of
// refused tracks are dropped) and reports the end of the file once per sink.
// Built on the source's thread; the file is opened, read and reported on the
// event-loop thread of `env`. Destroyed after that loop has stopped.
class MKVClient {
 public:
  class Callback : public SessionCallback {
   public:
    // Never called by this client; kept for the callback's shape.
    virtual void onError(MKVClient& /*client*/, const char* /*message*/) {}
    // A track has ended. The default stops the client's event loop.
    virtual void onEndOfFile(MKVClient& client) { client.getEnv()->stop(); }

   protected:
    ~Callback() = default;
  };

  // `url` is "file://" followed by a path, or a path.
  MKVClient(Environment* env, Callback* callback, const char* url);
  virtual ~MKVClient();
  MKVClient(const MKVClient&) = delete;
  MKVClient& operator=(const MKVClient&) = delete;

  Environment* getEnv() const { return m_env; }

  static void onMatroskaFileCreation(MatroskaFile* newFile, void* clientData);
  void onMatroskaFileCreation(MatroskaFile* newFile);
  static void afterPlaying(void* clientData);

 protected:
  static constexpr std::uint64_t kSinkBufferSize = 2097152;

  // Teardown order: the demultiplexer first (it ends the tracks that are still
  // read), then the sinks, then the file.
  Environment* m_env;
  Callback* m_callback;
  MatroskaFile* m_mkvfile = nullptr;
  MatroskaDemux* m_demux = nullptr;
  std::vector<SessionSink*> m_sinks;
  // The file while its headers are still being read; closed if this client goes first.
  MatroskaFile* m_pendingFile = nullptr;
};
