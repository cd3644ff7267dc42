#pragma once

#include <sys/time.h>

#include <string>

#include "mkv/EbmlReader.h"
#include "streamkit/FramedSource.h"

class MatroskaDemux;

namespace streamkit::mkv {

// The source of one demuxed track: asks its demultiplexer for frames and copies
// each into the reader's buffer. Made and closed by its MatroskaDemux.
class MatroskaDemuxedTrack final : public FramedSource {
 public:
  MatroskaDemuxedTrack(UsageEnvironment& env, MatroskaDemux& demux, unsigned trackNumber,
                       std::string mimeType);

  unsigned trackNumber() const { return m_trackNumber; }
  char const* MIMEtype() const override { return m_mimeType.c_str(); }

  // Completes the pending read with this frame, cut to the reader's buffer.
  void deliver(ByteSpan frame, struct timeval presentationTime);
  // Ends the track: the reader's on-close function runs, at most once unless the
  // track is read again.
  void close();
  bool closed() const { return m_closed; }
  // The demultiplexer is going away before this track.
  void detach() { m_demux = nullptr; }

 protected:
  ~MatroskaDemuxedTrack() override;

 private:
  void doGetNextFrame() override;
  static void closeTask(void* clientData);

  MatroskaDemux* m_demux;  // null once detached
  unsigned m_trackNumber;
  std::string m_mimeType;
  bool m_closed = false;
};

}  // namespace streamkit::mkv
