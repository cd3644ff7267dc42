#pragma once

#include <cstdint>
#include <memory>

#include "streamkit/Medium.h"

class MediaSession;
class MediaSubsession;

namespace streamkit::rtsp {
class RtspClientImpl;
}

// An RTSP/1.0 client (RFC 2326) for one presentation URL: DESCRIBE, SETUP, PLAY, PAUSE and
// TEARDOWN over TCP, TLS (rtsps://) or RTSP-over-HTTP tunnelling, with media over UDP, multicast
// or interleaved in the RTSP connection. Credentials in the URL answer Basic and Digest
// challenges; they never appear in a request line.
//
// Each send*Command queues one request and returns its CSeq (0 when it failed at once, in which
// case the handler has already been called). The handler is called once per request, on the loop
// thread: resultCode 0 with the body (DESCRIBE: the SDP) or the Public header on success; the
// status code with "<code> <reason>" for a server's refusal; a negative number (-errno) with a
// text for local and connection failures. resultString is valid only during the call.
//
// Lives on the loop thread of its environment; made by createNew, destroyed by Medium::close
// (which may be done from inside a handler).
class RTSPClient : public Medium {
 public:
  using responseHandler = void(RTSPClient* rtspClient, int resultCode, char const* resultString);

  static RTSPClient* createNew(UsageEnvironment& env, char const* rtspURL, int verbosityLevel = 0,
                               char const* applicationName = nullptr,
                               uint16_t tunnelOverHTTPPortNum = 0, int socketNumToServer = -1);

  unsigned sendDescribeCommand(responseHandler* handler);
  unsigned sendSetupCommand(MediaSubsession& subsession, responseHandler* handler,
                            Boolean streamOutgoing = False, Boolean streamUsingTCP = False,
                            Boolean forceMulticastOnUnspecified = False);
  // Range "npt=<start>-[<end>]"; an end below 0 leaves the range open.
  unsigned sendPlayCommand(MediaSession& session, responseHandler* handler, double start = 0.0,
                           double end = -1.0, float scale = 1.0f);
  // Range "clock=<absStartTime>-[<absEndTime>]".
  unsigned sendPlayCommand(MediaSession& session, responseHandler* handler,
                           char const* absStartTime, char const* absEndTime = nullptr,
                           float scale = 1.0f);
  unsigned sendPauseCommand(MediaSession& session, responseHandler* handler);
  unsigned sendTeardownCommand(MediaSession& session, responseHandler* handler);

  char const* url() const;
  Boolean isRTSPClient() const override { return True; }

 protected:
  RTSPClient(UsageEnvironment& env, char const* rtspURL, int verbosityLevel,
             char const* applicationName, uint16_t tunnelOverHTTPPortNum, int socketNumToServer);
  ~RTSPClient() override;

 private:
  std::unique_ptr<streamkit::rtsp::RtspClientImpl> m_impl;
};
