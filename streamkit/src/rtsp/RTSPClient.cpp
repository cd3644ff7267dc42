/*
 * Presents the RTSPClient interface as a thin facade. Every command is forwarded to the
 * RtspClientImpl owned through m_impl, which builds, sends and matches the requests. The two PLAY
 * overloads differ only in how they turn their times into a Range header value before forwarding.
 * Each send method returns what the implementation returns: the request's CSeq, or 0 when the
 * request failed at once and its handler has already run.
 */
#include "streamkit/RTSPClient.h"

#include "rtsp/RangeHeader.h"
#include "rtsp/RtspClientImpl.h"

RTSPClient* RTSPClient::createNew(UsageEnvironment& env, char const* rtspURL, int verbosityLevel,
                                  char const* applicationName, uint16_t tunnelOverHTTPPortNum,
                                  int socketNumToServer) {
  return new RTSPClient(env, rtspURL, verbosityLevel, applicationName, tunnelOverHTTPPortNum,
                        socketNumToServer);
}

// Null URL and application name become empty strings, so the implementation always receives valid
// text; an empty name later falls back to a default user agent.
RTSPClient::RTSPClient(UsageEnvironment& env, char const* rtspURL, int verbosityLevel,
                       char const* applicationName, uint16_t tunnelOverHTTPPortNum,
                       int /*socketNumToServer: connections are always our own*/)
    : Medium(env),
      m_impl(std::make_unique<streamkit::rtsp::RtspClientImpl>(
          *this, env, rtspURL ? rtspURL : "", verbosityLevel,
          applicationName ? applicationName : "", tunnelOverHTTPPortNum)) {}

RTSPClient::~RTSPClient() = default;

// The pointer refers to the implementation's own string, so it stays valid only while this client
// exists.
char const* RTSPClient::url() const { return m_impl->url().c_str(); }

unsigned RTSPClient::sendDescribeCommand(responseHandler* handler) {
  return m_impl->describe(handler);
}

unsigned RTSPClient::sendSetupCommand(MediaSubsession& subsession, responseHandler* handler,
                                      Boolean /*streamOutgoing: this client only plays*/,
                                      Boolean streamUsingTCP, Boolean forceMulticastOnUnspecified) {
  return m_impl->setup(subsession, handler, streamUsingTCP, forceMulticastOnUnspecified);
}

unsigned RTSPClient::sendPlayCommand(MediaSession& session, responseHandler* handler, double start,
                                     double end, float scale) {
  // A negative end leaves the range open, e.g. start 12.5 and end -1 send "npt=12.500-".
  return m_impl->play(session, handler, streamkit::rtsp::formatNptRange(start, end), scale);
}

unsigned RTSPClient::sendPlayCommand(MediaSession& session, responseHandler* handler,
                                     char const* absStartTime, char const* absEndTime,
                                     float scale) {
  // Null times become empty, so a null end gives an open range of the form "clock=<start>-".
  return m_impl->play(session, handler,
                      streamkit::rtsp::formatClockRange(absStartTime ? absStartTime : "",
                                                        absEndTime ? absEndTime : ""),
                      scale);
}

unsigned RTSPClient::sendPauseCommand(MediaSession& session, responseHandler* handler) {
  return m_impl->pause(session, handler);
}

unsigned RTSPClient::sendTeardownCommand(MediaSession& session, responseHandler* handler) {
  return m_impl->teardown(session, handler);
}
