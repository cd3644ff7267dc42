/*
 * Drives one RTSP session as a chain of asynchronous commands: the constructor arms the connection
 * timeout and sends DESCRIBE, and each response handler builds state and calls sendNextCommand,
 * which sends one SETUP per initiated subsession and finally PLAY. The static handlers cast the
 * RTSPClient back to this class before calling the member of the same name. When the URL asks for
 * a start position, the first PLAY is answered with PAUSE and then a second PLAY. After the final
 * PLAY a watchdog compares the total RTP packet count once per timeout period; failures and
 * timeouts go to the callback, and nothing here retries.
 */
#include <cstring>
#include <string>

#include "RTSPConnection.h"
#include "RTSPOptions.h"
#include "SessionSink.h"
#include "streamkit/RTCPInstance.h"

namespace {

// Each accepted subsession's sink starts with 2 MiB; SessionSink doubles it after truncated
// frames.
constexpr std::uint64_t kSinkBufferSize = 2097152;

// The task scheduler counts microseconds; widening before multiplying keeps large second counts
// from overflowing int, e.g. 10 gives 10000000.
std::int64_t seconds(int count) { return static_cast<std::int64_t>(count) * 1000000; }

}  // namespace

RTSPConnection::RTSPClientConnection::RTSPClientConnection(RTSPConnection& connection,
                                                           Environment* env, Callback* callback,
                                                           const char* rtspURL, int timeout,
                                                           int rtptransport, int verbosityLevel)
    : RTSPClient(*env, rtspURL, verbosityLevel, nullptr,
                 rtspoptions::tunnelPort(rtptransport, rtspURL), -1),
      m_connection(connection),
      m_timeout(timeout),
      m_rtptransport(rtptransport),
      m_verbosity(verbosityLevel),
      m_callback(callback) {
  // Armed before the first command, this timer covers DESCRIBE and every SETUP; only a PLAY
  // response cancels it.
  m_ConnectionTimeoutTask =
      envir().taskScheduler().scheduleDelayedTask(seconds(m_timeout), &TaskConnectionTimeout, this);
  // With no subsession iterator yet, this sends DESCRIBE.
  sendNextCommand();
}

RTSPConnection::RTSPClientConnection::~RTSPClientConnection() {
  // Both timers are unscheduled so neither fires on a destroyed client.
  envir().taskScheduler().unscheduleDelayedTask(m_ConnectionTimeoutTask);
  envir().taskScheduler().unscheduleDelayedTask(m_DataArrivalTimeoutTask);
  // The iterator walks m_session, so it goes before the session is closed.
  m_subSessionIter.reset();
  if (m_session != nullptr) {
    MediaSubsessionIterator iterator(*m_session);
    while (MediaSubsession* subsession = iterator.next()) {
      // Subsessions that were refused, failed to initiate or failed SETUP have no sink.
      if (subsession->sink == nullptr) continue;
      envir() << "Close session: " << subsession->mediumName() << "/" << subsession->codecName()
              << "\n";
      Medium::close(subsession->sink);
      subsession->sink = nullptr;
    }
    // Without a session at the server (no SETUP succeeded) there is nothing to tear down, and
    // reporting that as an error would only make the owner restart a client it is replacing.
    if (hasRtspSession()) {
      if (m_verbosity >= 2)
        envir() << " Send Teardown command"
                << "\n";
      sendTeardownCommand(*m_session, continueAfterTEARDOWN);
    }
    Medium::close(m_session);
  }
}

bool RTSPConnection::RTSPClientConnection::hasRtspSession() {
  MediaSubsessionIterator iterator(*m_session);
  while (MediaSubsession* subsession = iterator.next()) {
    if (!subsession->sessionId.empty()) return true;
  }
  return false;
}

void RTSPConnection::RTSPClientConnection::sendNextCommand() {
  if (m_subSessionIter == nullptr) {
    sendDescribeCommand(continueAfterDESCRIBE);
    return;
  }
  // Each pass sends at most one SETUP and returns; continueAfterSETUP calls back here, and the
  // iterator resumes at the next subsession. Subsessions that fail to initiate are logged and
  // skipped.
  while ((m_subSession = m_subSessionIter->next()) != nullptr) {
    if (!m_subSession->initiate()) {
      envir() << "Failed to initiate " << m_subSession->mediumName() << "/"
              << m_subSession->codecName() << " subsession: " << envir().getResultMsg() << "\n";
      continue;
    }
    if (m_verbosity >= 2) {
      envir() << "Initiated " << m_subSession->mediumName() << "/" << m_subSession->codecName()
              << " subsession"
              << "\n";
    }
    // The two trailing flags come from m_rtptransport: 2 sets the first and 1 the second; any
    // other value clears both.
    sendSetupCommand(*m_subSession, continueAfterSETUP, False, m_rtptransport == 2,
                     m_rtptransport == 1);
    return;
  }
  // The iterator is exhausted, so every SETUP has been answered, failed ones included; the URL's
  // start options are read just before PLAY.
  readUrlOptions();
  if (m_verbosity >= 2) {
    envir() << std::string(88, '*') << "\n";
    envir() << " nptTime is given read video from it :: m_nptStartTime " << m_nptStartTime << "\n";
    envir() << " clockstarttime is given read video from it :: m_clockStartTime "
            << m_clockStartTime << "\n";
  }
  // With npttime=30 in the query, m_nptStartTime is 30 and m_playforinit 1, so the sequence
  // becomes PLAY, PAUSE, PLAY.
  m_playforinit = (!m_clockStartTime.empty() || m_nptStartTime > 0) ? 1 : 0;
  sendPlay();
}

void RTSPConnection::RTSPClientConnection::sendPlay() {
  if (!m_clockStartTime.empty()) {
    // A clock start time takes precedence over an npt start.
    sendPlayCommand(*m_session, continueAfterPLAY, m_clockStartTime.c_str(), nullptr, 1.0f);
  } else {
    sendPlayCommand(*m_session, continueAfterPLAY, m_nptStartTime > 0 ? m_nptStartTime : 0.0, -1.0,
                    1.0f);
  }
}

void RTSPConnection::RTSPClientConnection::readUrlOptions() {
  m_nptStartTime = 0;
  m_playforinit = 0;
  const auto query = rtspoptions::urlQuery(m_connection.getUrl());
  if (const auto npt = query.find("npttime"); npt != query.end()) {
    // A value that is no number leaves the start at 0: nothing may escape the loop thread.
    try {
      // std::stod parses a leading number, so "12.5s" gives 12.5.
      m_nptStartTime = std::stod(npt->second);
    } catch (const std::exception&) {
      m_nptStartTime = 0;
    }
  }
  if (const auto start = query.find("starttime"); start != query.end())
    m_clockStartTime = start->second;
}

// --- response handlers ---

void RTSPConnection::RTSPClientConnection::continueAfterDESCRIBE(RTSPClient* rtspClient,
                                                                 int resultCode,
                                                                 char const* resultString) {
  static_cast<RTSPClientConnection*>(rtspClient)->continueAfterDESCRIBE(resultCode, resultString);
}
void RTSPConnection::RTSPClientConnection::continueAfterSETUP(RTSPClient* rtspClient,
                                                              int resultCode,
                                                              char const* resultString) {
  static_cast<RTSPClientConnection*>(rtspClient)->continueAfterSETUP(resultCode, resultString);
}
void RTSPConnection::RTSPClientConnection::continueAfterPLAY(RTSPClient* rtspClient, int resultCode,
                                                             char const* resultString) {
  static_cast<RTSPClientConnection*>(rtspClient)->continueAfterPLAY(resultCode, resultString);
}
void RTSPConnection::RTSPClientConnection::continueAfterPAUSE(RTSPClient* rtspClient,
                                                              int resultCode,
                                                              char const* resultString) {
  static_cast<RTSPClientConnection*>(rtspClient)->continueAfterPAUSE(resultCode, resultString);
}
void RTSPConnection::RTSPClientConnection::continueAfterTEARDOWN(RTSPClient* rtspClient,
                                                                 int resultCode,
                                                                 char const* resultString) {
  static_cast<RTSPClientConnection*>(rtspClient)->continueAfterTEARDOWN(resultCode, resultString);
}

void RTSPConnection::RTSPClientConnection::continueAfterDESCRIBE(int resultCode,
                                                                 char const* resultString) {
  // On failure the chain stops; the connection timeout is left running.
  if (resultCode != 0) {
    envir() << "Failed to DESCRIBE: " << resultString << "\n";
    m_callback->onError(m_connection, resultString);
    return;
  }
  if (m_verbosity >= 2) envir() << "Got SDP:\n" << resultString << "\n";
  // On success resultString holds the SDP text.
  m_session = MediaSession::createNew(envir(), resultString);
  if (m_session == nullptr) {
    if (m_verbosity >= 2)
      envir() << "MediaSession::createNew() failed! (result string: " << resultString << ")\n";
    m_callback->onError(m_connection, "MediaSession::createNew() failed!");
    return;
  }
  // Unicast media arrive on ports of our choosing: two sources that describe the same port
  // must not share one.
  m_session->setIgnoreUnicastSDPPorts(True);
  // From here on sendNextCommand walks subsessions instead of sending DESCRIBE.
  m_subSessionIter = std::make_unique<MediaSubsessionIterator>(*m_session);
  sendNextCommand();
}

void RTSPConnection::RTSPClientConnection::continueAfterSETUP(int resultCode,
                                                              char const* resultString) {
  // A failed SETUP is reported, yet the chain still goes on to the next subsession.
  if (resultCode != 0) {
    envir() << "Failed to SETUP: " << resultString << "\n";
    m_callback->onError(m_connection, resultString);
  } else {
    envir() << " Requested URL : " << rtspoptions::maskPassword(m_connection.getUrl()) << "\n";
    // The sink is made first so its name is the id of the offer and of every frame.
    SessionSink* sink = SessionSink::createNew(envir(), m_callback, kSinkBufferSize);
    if (m_callback->onNewSession(sink->name(), m_subSession->mediumName(),
                                 m_subSession->codecName(), m_subSession->savedSDPLines())) {
      envir() << "Start playing sink for \"" << m_subSession->mediumName() << "/"
              << m_subSession->codecName() << "\" subsession"
              << "\n";
      // Tying the sink to its subsession is what lets the destructor find and close it.
      m_subSession->sink = sink;
      // No after-playing handler is given, so the end of a subsession's stream is not reported.
      sink->startPlaying(*m_subSession->readSource(), nullptr, nullptr);
    } else {
      Medium::close(sink);
    }
  }
  sendNextCommand();
}

void RTSPConnection::RTSPClientConnection::continueAfterPLAY(int resultCode,
                                                             char const* resultString) {
  // Any PLAY response, including the first of a PLAY, PAUSE, PLAY sequence and a failed one, ends
  // the connection timeout.
  envir().taskScheduler().unscheduleDelayedTask(m_ConnectionTimeoutTask);
  if (resultCode != 0) {
    envir() << "Failed to PLAY: " << resultString << "\n";
    m_callback->onError(m_connection, resultString);
    return;
  }
  if (m_playforinit > 0) {
    envir() << "PLAY INIT OK"
            << "\n";
    // The first PLAY only positions the stream; continueAfterPAUSE sends the PLAY that starts the
    // data.
    sendPauseCommand(*m_session, continueAfterPAUSE);
    return;
  }
  if (m_verbosity >= 2)
    envir() << "PLAY OK"
            << "\n";
  // Reached by a plain PLAY or by the second PLAY after a pause; the watchdog starts only here.
  m_DataArrivalTimeoutTask = envir().taskScheduler().scheduleDelayedTask(
      seconds(m_timeout), &TaskDataArrivalTimeout, this);
}

void RTSPConnection::RTSPClientConnection::continueAfterPAUSE(int resultCode,
                                                              char const* resultString) {
  if (resultCode != 0) {
    envir() << "Failed to PLAUSE: " << resultString << "\n";
    m_callback->onError(m_connection, resultString);
    return;
  }
  // Nothing follows a PAUSE unless a start position is still pending.
  if (m_playforinit <= 0) return;
  if (m_verbosity >= 2) {
    envir() << " continueAfterPAUSE m_playforinit: " << m_playforinit << "\n";
    envir() << " continueAfterPAUSE m_nptStartTime: " << m_nptStartTime << "\n";
    envir() << " continueAfterPAUSE m_clockStartTime " << m_clockStartTime << "\n";
  }
  // Cleared before sending, so the response to this PLAY arms the watchdog instead of pausing
  // again.
  m_playforinit = 0;
  sendPlay();
}

void RTSPConnection::RTSPClientConnection::continueAfterTEARDOWN(int resultCode,
                                                                 char const* resultString) {
  if (resultCode == 0) return;
  envir() << "Failed to TEARDOWN: " << resultString << "\n";
  m_callback->onError(m_connection, resultString);
}

// --- timers ---

void RTSPConnection::RTSPClientConnection::TaskConnectionTimeout(void* clientData) {
  static_cast<RTSPClientConnection*>(clientData)->onConnectionTimeout();
}

void RTSPConnection::RTSPClientConnection::TaskDataArrivalTimeout(void* clientData) {
  static_cast<RTSPClientConnection*>(clientData)->onDataArrivalTimeout();
}

void RTSPConnection::RTSPClientConnection::onConnectionTimeout() {
  // The task has run, so its token is cleared before the callback, which may replace this client.
  m_ConnectionTimeoutTask = nullptr;
  m_callback->onConnectionTimeout(m_connection);
}

void RTSPConnection::RTSPClientConnection::onDataArrivalTimeout() {
  m_DataArrivalTimeoutTask = nullptr;
  // Packets are summed over every subsession with an RTP source. With 500 last time: 500 again
  // reports a data timeout, 620 is stored and the timer is re-armed. m_nbPacket starts at 0, so a
  // first period with no packet at all times out.
  std::uint32_t packets = 0;
  MediaSubsessionIterator iterator(*m_session);
  while (MediaSubsession* subsession = iterator.next()) {
    if (RTPSource* source = subsession->rtpSource())
      packets += source->receptionStatsDB().totNumPacketsReceived();
  }
  // The timer is not re-armed here; the callback may start a new client instead.
  if (packets == m_nbPacket) {
    m_callback->onDataTimeout(m_connection);
    return;
  }
  m_nbPacket = packets;
  m_DataArrivalTimeoutTask = envir().taskScheduler().scheduleDelayedTask(
      seconds(m_timeout), &TaskDataArrivalTimeout, this);
}

void RTSPConnection::RTSPClientConnection::requestKeyFrame() {
  if (m_session == nullptr) return;
  MediaSubsessionIterator iterator(*m_session);
  while (MediaSubsession* subsession = iterator.next()) {
    // Only video subsessions that have an RTCP instance get a PLI.
    if (std::strcmp(subsession->mediumName(), "video") == 0 && subsession->rtcpInstance()) {
      subsession->rtcpInstance()->sendPictureLossIndication();
    }
  }
}
