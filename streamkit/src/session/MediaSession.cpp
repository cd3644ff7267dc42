/*
 * Builds a session from SDP text by parsing it, copying the session-level fields into the session
 * and turning each usable media description into a subsession that owns its own SubsessionState.
 * createNew returns null when parsing fails, leaving the parser's message in the environment. The
 * iterator hands out the subsessions in SDP order.
 */
#include "streamkit/MediaSession.h"

#include <variant>

#include "sdp/SdpParser.h"
#include "session/SubsessionState.h"

MediaSession* MediaSession::createNew(UsageEnvironment& env, char const* sdpDescription) {
  auto* session = new MediaSession(env);
  if (!session->initializeWithSDP(sdpDescription)) {
    // The reason is copied before closing so that the caller still sees the parse error after
    // close has run.
    const std::string reason = env.getResultMsg();
    Medium::close(session);
    env.setResultMsg(reason.c_str());
    return nullptr;
  }
  return session;
}

MediaSession::MediaSession(UsageEnvironment& env) : Medium(env) {}

// Subsessions go first: they close their sources and RTCP instances (sending BYE).
MediaSession::~MediaSession() { m_subsessions.clear(); }

Boolean MediaSession::initializeWithSDP(char const* sdpDescription) {
  // A null description is parsed as empty text.
  auto parsed = streamkit::sdp::parse(sdpDescription != nullptr ? sdpDescription : "");
  if (auto* error = std::get_if<streamkit::sdp::ParseError>(&parsed)) {
    envir().setResultMsg(error->message.c_str());
    return False;
  }
  auto& description = std::get<streamkit::sdp::SessionDescription>(parsed);
  for (const std::string& line : description.badMediaLines) {
    envir() << "Bad SDP \"m=\" line: " << line.c_str() << "\n";
  }
  m_name = description.name;
  m_info = description.info;
  m_control = description.control;
  m_connectionAddress = description.connectionAddress;
  m_type = description.type;
  // A missing npt range becomes -1, which subsessions fall back to when their own range is
  // missing.
  m_playStartTime = description.rangeStart.value_or(-1);
  m_playEndTime = description.rangeEnd.value_or(-1);
  m_absStartTime = description.absStart;
  m_absEndTime = description.absEnd;
  // Each media description is moved out of the parse result, which is not used after this loop.
  for (auto& media : description.media) {
    auto state = std::make_unique<streamkit::SubsessionState>();
    // The port is read before the move; only its low 16 bits survive the cast.
    state->clientPort = static_cast<unsigned short>(media.port);
    state->media = std::move(media);
    state->sessionConnection = description.connectionAddress;
    state->sessionSourceFilter = description.sourceFilter;
    m_subsessions.push_back(
        std::unique_ptr<MediaSubsession>(new MediaSubsession(*this, std::move(state))));
  }
  return True;
}

MediaSubsessionIterator::MediaSubsessionIterator(MediaSession const& session)
    : m_session(session) {}

MediaSubsession* MediaSubsessionIterator::next() {
  // Returns null once past the last subsession and stays there; the index is never reset.
  if (m_index >= m_session.m_subsessions.size()) return nullptr;
  return m_session.m_subsessions[m_index++].get();
}
