/*
 * Runs at most one asynchronous frame read at a time. getNextFrame stores the caller's buffer,
 * size limit and callbacks, marks the source busy and hands off to the subclass's doGetNextFrame.
 * The subclass later calls afterGetting to clear the busy flag and report the frame's size,
 * truncation and timing, or handleClosure to report the end of data. stopGettingFrames clears the
 * flag and cancels the pending task.
 */
#include "streamkit/FramedSource.h"

#include <cstdio>
#include <cstdlib>

FramedSource::FramedSource(UsageEnvironment& env) : MediaSource(env) {}

FramedSource::~FramedSource() = default;

void FramedSource::getNextFrame(unsigned char* to, unsigned maxSize,
                                afterGettingFunc* afterGettingProc, void* afterGettingClientData,
                                onCloseFunc* onCloseProc, void* onCloseClientData) {
  if (m_isCurrentlyAwaitingData) {
    // Two readers on one source would interleave frames into two buffers: a programming error.
    std::fprintf(stderr,
                 "FramedSource[%p]::getNextFrame(): attempting to read more than once at the same "
                 "time!\n",
                 static_cast<void*>(this));
    envir().internalError();
  }
  fTo = to;
  fMaxSize = maxSize;
  // Truncation and duration are reset on every read, so a subclass that never sets them reports 0
  // for both.
  fNumTruncatedBytes = 0;
  fDurationInMicroseconds = 0;
  m_afterGettingFunc = afterGettingProc;
  m_afterGettingClientData = afterGettingClientData;
  m_onCloseFunc = onCloseProc;
  m_onCloseClientData = onCloseClientData;
  m_isCurrentlyAwaitingData = True;
  doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource* source) {
  // The flag is cleared before the callback runs, so the callback can call getNextFrame again
  // without hitting the busy check.
  source->m_isCurrentlyAwaitingData = False;
  if (source->m_afterGettingFunc != nullptr) {
    source->m_afterGettingFunc(source->m_afterGettingClientData, source->fFrameSize,
                               source->fNumTruncatedBytes, source->fPresentationTime,
                               source->fDurationInMicroseconds);
  }
}

void FramedSource::handleClosure(void* clientData) {
  static_cast<FramedSource*>(clientData)->handleClosure();
}

void FramedSource::handleClosure() {
  // The on-close function stays registered: a source may be closed more than once.
  m_isCurrentlyAwaitingData = False;
  if (m_onCloseFunc != nullptr) m_onCloseFunc(m_onCloseClientData);
}

void FramedSource::stopGettingFrames() {
  m_isCurrentlyAwaitingData = False;
  doStopGettingFrames();
}

void FramedSource::doStopGettingFrames() {
  // The default stop only cancels this medium's next scheduled task.
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
}
