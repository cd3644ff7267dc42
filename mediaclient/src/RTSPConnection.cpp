#include "RTSPConnection.h"

#include "RTSPOptions.h"

void RTSPConnection::Callback::onError(RTSPConnection& /*connection*/, const char* /*message*/) {}
void RTSPConnection::Callback::onConnectionTimeout(RTSPConnection& /*connection*/) {}
void RTSPConnection::Callback::onDataTimeout(RTSPConnection& /*connection*/) {}

RTSPConnection::RTSPConnection(Environment* env, Callback* callback, const char* rtspURL,
                               const std::map<std::string, std::string>& opts, int verbosityLevel)
    : m_env(env),
      m_callback(callback),
      m_url(rtspURL),
      m_timeout(rtspoptions::timeoutSeconds(opts)),
      m_rtptransport(rtspoptions::rtpTransport(opts)),
      m_verbosity(verbosityLevel) {
  start(0);
}

RTSPConnection::~RTSPConnection() {
  // The client first: closing it may report a TEARDOWN failure, and a callback that answers with
  // start() must not leave a task behind that would run on this destroyed connection.
  m_rtspClient.reset();
  m_env->taskScheduler().unscheduleDelayedTask(m_startCallbackTask);
}

void RTSPConnection::start(unsigned int delay) {
  m_env->taskScheduler().unscheduleDelayedTask(m_startCallbackTask);
  m_startCallbackTask = m_env->taskScheduler().scheduleDelayedTask(
      static_cast<std::int64_t>(delay) * 1000000, &RTSPConnection::startCallback, this);
}

void RTSPConnection::startCallback(void* clientData) {
  static_cast<RTSPConnection*>(clientData)->TaskStartCallback();
}

void RTSPConnection::TaskStartCallback() {
  m_startCallbackTask = nullptr;
  m_rtspClient.reset();
  m_rtspClient.reset(new RTSPClientConnection(*this, m_env, m_callback, m_url.c_str(), m_timeout,
                                              m_rtptransport, m_verbosity));
}

void RTSPConnection::requestKeyFrame() {
  if (m_rtspClient) m_rtspClient->requestKeyFrame();
}

std::string RTSPConnection::maskedUrl(const std::string& url) {
  return rtspoptions::maskPassword(url);
}
