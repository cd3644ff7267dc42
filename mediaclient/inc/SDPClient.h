#pragma once

#include "Environment.h"
#include "SessionCallback.h"
#include "streamkit/MediaSession.h"

// Receives an RTP session described by SDP text, without RTSP: listens where the SDP says. All
// setting up happens in the constructor, on the constructing thread (offers included); frames
// then arrive on the environment's loop thread. No timeout, no restart, no error callback:
// failures are written to the console.
class SDPClient {
 public:
  class Callback : public SessionCallback {
   public:
    // Never called by the client.
    virtual void onError(SDPClient& /*client*/, const char* /*message*/) {}

   protected:
    ~Callback() = default;
  };

  SDPClient(Environment* env, Callback* callback, const char* sdp);
  virtual ~SDPClient();

  SDPClient(const SDPClient&) = delete;
  SDPClient& operator=(const SDPClient&) = delete;

 protected:
  Environment* m_env;
  Callback* m_callback;
  MediaSession* m_session;
};
