#pragma once

#include <string>

#include "streamkit/Groupsock.h"
#include "streamkit/MediaSink.h"

// An RTP sink as far as its SDP description goes: the "a=rtpmap:" line and the
// format's "a=fmtp:" line. Sinks of this kind are made by
// MatroskaFile::createRTPSinkForTrackNumber to describe a track; they send nothing.
// Closed with Medium::close.
class RTPSink : public MediaSink {
 public:
  Boolean isRTPSink() const override { return True; }

  unsigned char rtpPayloadType() const { return m_payloadType; }
  Groupsock* groupsock() const { return m_groupsock; }

  // "a=rtpmap:<pt> <name>/<clock>[/<channels>]\r\n"; empty for a static payload type (< 96).
  std::string rtpmapLine() const { return m_rtpmapLine; }
  // The "a=fmtp:" line with its CRLF, or null when the format has none.
  char const* auxSDPLine() const { return m_auxSDPLine.empty() ? nullptr : m_auxSDPLine.c_str(); }

  static RTPSink* createNew(UsageEnvironment& env, Groupsock* groupsock, unsigned char payloadType,
                            std::string rtpmapLine, std::string auxSDPLine);

 protected:
  RTPSink(UsageEnvironment& env, Groupsock* groupsock, unsigned char payloadType,
          std::string rtpmapLine, std::string auxSDPLine);
  ~RTPSink() override;

  // Nothing is sent: a sink that describes a track never plays.
  Boolean continuePlaying() override { return False; }

 private:
  Groupsock* m_groupsock;  // not owned
  unsigned char m_payloadType;
  std::string m_rtpmapLine;
  std::string m_auxSDPLine;
};
