#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Environment.h"
#include "SessionCallback.h"
#include "streamkit/MediaSession.h"
#include "streamkit/RTSPClient.h"

// Reads the media of one rtsp:// (or rtsps://) URL for one live source. It owns at most one RTSP
// client at a time; that client runs DESCRIBE, one SETUP per subsession and PLAY (or PLAY, PAUSE
// and PLAY again when the URL asks for a start position), watched by a connection timeout and a
// data-arrival watchdog. It never reconnects by itself: failures and timeouts go to the callback,
// which may call start() to replace the client.
//
// Constructed and destroyed on the owner's thread while the loop does not run; everything else
// runs on the event-loop thread of the environment.
class RTSPConnection {
 public:
  class Callback : public SessionCallback {
   public:
    virtual void onError(RTSPConnection& connection, const char* message);
    virtual void onConnectionTimeout(RTSPConnection& connection);
    virtual void onDataTimeout(RTSPConnection& connection);

   protected:
    ~Callback() = default;
  };

 protected:
  // One RTSP session: DESCRIBE, SETUPs, PLAY; the two timers; the sinks of accepted subsessions.
  class RTSPClientConnection : public RTSPClient {
   public:
    RTSPClientConnection(RTSPConnection& connection, Environment* env, Callback* callback,
                         const char* rtspURL, int timeout, int rtptransport, int verbosityLevel);
    ~RTSPClientConnection() override;

   protected:
    void sendNextCommand();
    void readUrlOptions();

    static void continueAfterDESCRIBE(RTSPClient* rtspClient, int resultCode,
                                      char const* resultString);
    static void continueAfterSETUP(RTSPClient* rtspClient, int resultCode,
                                   char const* resultString);
    static void continueAfterPLAY(RTSPClient* rtspClient, int resultCode, char const* resultString);
    static void continueAfterPAUSE(RTSPClient* rtspClient, int resultCode,
                                   char const* resultString);
    static void continueAfterTEARDOWN(RTSPClient* rtspClient, int resultCode,
                                      char const* resultString);
    void continueAfterDESCRIBE(int resultCode, char const* resultString);
    void continueAfterSETUP(int resultCode, char const* resultString);
    void continueAfterPLAY(int resultCode, char const* resultString);
    void continueAfterPAUSE(int resultCode, char const* resultString);
    void continueAfterTEARDOWN(int resultCode, char const* resultString);

    static void TaskConnectionTimeout(void* clientData);
    static void TaskDataArrivalTimeout(void* clientData);
    void onConnectionTimeout();
    void onDataArrivalTimeout();
    void sendPlay();
    bool hasRtspSession();

   public:
    // Sends an RTCP Picture Loss Indication on every initiated video subsession.
    void requestKeyFrame();

   protected:

    TaskToken m_ConnectionTimeoutTask;
    TaskToken m_DataArrivalTimeoutTask;
    RTSPConnection& m_connection;
    int m_timeout;
    int m_rtptransport;
    int m_verbosity;
    MediaSession* m_session = nullptr;
    MediaSubsession* m_subSession = nullptr;
    std::unique_ptr<MediaSubsessionIterator> m_subSessionIter;
    Callback* m_callback;
    std::uint32_t m_nbPacket = 0;
    int m_playforinit = 0;
    double m_nptStartTime = 0;
    std::string m_clockStartTime;
  };

 public:
  // `opts`: "timeout" (seconds, default 10) and "rtptransport" ("multicast", "tcp", "http").
  // A "timeout" that is not a decimal number makes the constructor throw the standard conversion
  // error. Only schedules the start task: the first client is made by the loop.
  RTSPConnection(Environment* env, Callback* callback, const char* rtspURL,
                 const std::map<std::string, std::string>& opts, int verbosityLevel);
  virtual ~RTSPConnection();

  // Replaces the client with a new one after `delay` seconds; a pending start is dropped.
  void start(unsigned int delay = 0);
  std::string getUrl() const { return m_url; }
  // The URL with the password of its credentials replaced, for log lines.
  static std::string maskedUrl(const std::string& url);
  // Asks the camera for a key frame (RTCP PLI), when a session is playing. Loop thread only.
  void requestKeyFrame();

 protected:
  static void startCallback(void* clientData);
  void TaskStartCallback();

  struct MediumCloser {
    void operator()(Medium* medium) const { Medium::close(medium); }
  };

  TaskToken m_startCallbackTask;
  Environment* m_env;
  Callback* m_callback;
  std::string m_url;
  int m_timeout;
  int m_rtptransport;
  int m_verbosity;
  std::unique_ptr<RTSPClientConnection, MediumCloser> m_rtspClient;
};
