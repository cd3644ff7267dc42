/*
 * Creates RTPSink objects through a factory that allocates each one with new. Each sink stores its
 * groupsock pointer, its payload type and two SDP lines, which are moved in rather than copied.
 * Destruction needs no work beyond releasing the members.
 */
#include "streamkit/RTPSink.h"

RTPSink* RTPSink::createNew(UsageEnvironment& env, Groupsock* groupsock, unsigned char payloadType,
                            std::string rtpmapLine, std::string auxSDPLine) {
  return new RTPSink(env, groupsock, payloadType, std::move(rtpmapLine), std::move(auxSDPLine));
}

RTPSink::RTPSink(UsageEnvironment& env, Groupsock* groupsock, unsigned char payloadType,
                 std::string rtpmapLine, std::string auxSDPLine)
    : MediaSink(env),
      m_groupsock(groupsock),
      m_payloadType(payloadType),
      m_rtpmapLine(std::move(rtpmapLine)),
      m_auxSDPLine(std::move(auxSDPLine)) {}

RTPSink::~RTPSink() = default;
