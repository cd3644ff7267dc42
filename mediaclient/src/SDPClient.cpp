/*
 * Builds a media session from an SDP text. For each subsession that initiates and that the
 * callback accepts, it attaches a SessionSink with a 2 MiB buffer and starts it reading. A refused
 * sink is closed at once. The sink pointer stored on a subsession marks what this object owns: the
 * destructor closes only those sinks, then the session.
 */
#include "SDPClient.h"

#include "SessionSink.h"

namespace {
constexpr std::uint64_t kSinkBufferSize = 2097152;
}

SDPClient::SDPClient(Environment* env, Callback* callback, const char* sdp)
    : m_env(env), m_callback(callback), m_session(MediaSession::createNew(*env, sdp)) {
  if (m_session == nullptr) {
    *m_env << "Failed to create session from \"" << sdp << "\" error: " << m_env->getResultMsg()
           << "\n";
    // With no session every later step is skipped; the destructor checks for the same null.
    return;
  }
  MediaSubsessionIterator iter(*m_session);
  while (MediaSubsession* subsession = iter.next()) {
    if (!subsession->initiate()) {
      *m_env << "Failed to create sink for \"" << subsession->mediumName() << "/"
             << subsession->codecName() << "\" subsession error: " << m_env->getResultMsg() << "\n";
      // A subsession that fails to initiate gets no sink and is never offered to the callback.
      continue;
    }
    SessionSink* sink = SessionSink::createNew(*m_env, m_callback, kSinkBufferSize);
    if (m_callback != nullptr &&
        m_callback->onNewSession(sink->name(), subsession->mediumName(), subsession->codecName(),
                                 subsession->savedSDPLines())) {
      *m_env << "Start playing sink for \"" << subsession->mediumName() << "/"
             << subsession->codecName() << "\" subsession\n";
      // Stored here so the destructor finds and closes exactly the sinks that started playing.
      subsession->sink = sink;
      sink->startPlaying(*subsession->readSource(), nullptr, nullptr);
    } else {
      Medium::close(sink);
    }
  }
}

SDPClient::~SDPClient() {
  if (m_session == nullptr) return;
  MediaSubsessionIterator iter(*m_session);
  while (MediaSubsession* subsession = iter.next()) {
    if (subsession->sink == nullptr) continue;
    *m_env << "Close session: " << subsession->mediumName() << "/" << subsession->codecName()
           << "\n";
    Medium::close(subsession->sink);
    // Cleared after closing so the subsession holds no pointer to a closed sink.
    subsession->sink = nullptr;
  }
  Medium::close(m_session);
}
