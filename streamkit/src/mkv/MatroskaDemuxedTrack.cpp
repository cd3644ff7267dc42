/*
 * Each track source passes its reader's requests to the shared demultiplexer, which pushes frames
 * back through deliver. close runs the reader's on-close function once, and a read after closing
 * schedules that close again from the event loop. detach clears the demux pointer when the demux
 * goes first, so the destructor and doGetNextFrame check it before use.
 */
#include "mkv/MatroskaDemuxedTrack.h"

#include <algorithm>
#include <cstring>

#include "streamkit/MatroskaDemux.h"

namespace streamkit::mkv {

MatroskaDemuxedTrack::MatroskaDemuxedTrack(UsageEnvironment& env, MatroskaDemux& demux,
                                           unsigned trackNumber, std::string mimeType)
    : FramedSource(env),
      m_demux(&demux),
      m_trackNumber(trackNumber),
      m_mimeType(std::move(mimeType)) {}

MatroskaDemuxedTrack::~MatroskaDemuxedTrack() {
  // Leaves the demux's list so the demux never delivers to, or closes, a destroyed track.
  if (m_demux) m_demux->forgetTrack(this);
}

void MatroskaDemuxedTrack::doGetNextFrame() {
  if (m_demux && !m_closed) {
    m_demux->scheduleReading();
    return;
  }
  // Read after the end: report the end again, from the loop rather than from
  // inside the reader's own getNextFrame.
  m_closed = false;
  // The close runs later from closeTask, which clears nextTask first; because m_closed was reset
  // above, that close() runs handleClosure again.
  envir().taskScheduler().rescheduleDelayedTask(nextTask(), 0, closeTask, this);
}

void MatroskaDemuxedTrack::closeTask(void* clientData) {
  auto* track = static_cast<MatroskaDemuxedTrack*>(clientData);
  track->nextTask() = nullptr;
  track->close();
}

void MatroskaDemuxedTrack::deliver(ByteSpan frame, struct timeval presentationTime) {
  // A frame larger than the reader's buffer is cut: for example, 1500 bytes into a 1000-byte
  // buffer copies 1000 and reports 500 truncated.
  const size_t copied = std::min<size_t>(frame.size(), fMaxSize);
  if (copied > 0) std::memcpy(fTo, frame.data(), copied);
  fFrameSize = static_cast<unsigned>(copied);
  fNumTruncatedBytes = static_cast<unsigned>(frame.size() - copied);
  fPresentationTime = presentationTime;
  fDurationInMicroseconds = 0;
  FramedSource::afterGetting(this);
}

void MatroskaDemuxedTrack::close() {
  if (m_closed) return;
  m_closed = true;
  handleClosure();
}

}  // namespace streamkit::mkv
