#pragma once

#include <sys/time.h>

#include "streamkit/MediaSource.h"

// A source that delivers discrete frames on request (pull model).
//
// A reader calls getNextFrame() with a destination buffer; the source writes exactly one frame
// there and reports it through the after-getting function, either inside getNextFrame() or later
// from the event loop. A frame larger than the buffer is cut to `maxSize` and the cut-off length is
// reported as `numTruncatedBytes` (a frame is never split across reads). At the end of its input
// the source calls the reader's on-close function instead. Only one read may be outstanding.
//
// Writing a source: implement doGetNextFrame(); when a frame is ready, fill fTo (at most fMaxSize
// bytes), set fFrameSize, fNumTruncatedBytes, fPresentationTime, fDurationInMicroseconds and call
// FramedSource::afterGetting(this). At the end of input call handleClosure().
class FramedSource : public MediaSource {
 public:
  using afterGettingFunc = void(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                struct timeval presentationTime, unsigned durationInMicroseconds);
  using onCloseFunc = void(void* clientData);

  void getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingProc,
                    void* afterGettingClientData, onCloseFunc* onCloseProc,
                    void* onCloseClientData);

  // End of input: the pending read (if any) ends with the reader's on-close function.
  static void handleClosure(void* clientData);
  void handleClosure();

  // Cancels the pending read and stops the work behind it (network reading for RTP sources).
  void stopGettingFrames();

  // Largest frame this source can produce; 0 when unknown.
  virtual unsigned maxFrameSize() const { return 0; }

  Boolean isCurrentlyAwaitingData() const { return m_isCurrentlyAwaitingData; }
  Boolean isFramedSource() const override { return True; }

  // Completes the pending read with the f* fields.
  static void afterGetting(FramedSource* source);

 protected:
  explicit FramedSource(UsageEnvironment& env);
  ~FramedSource() override;

  virtual void doGetNextFrame() = 0;
  virtual void doStopGettingFrames();

  // The pending read, set by getNextFrame() and filled in by the source.
  unsigned char* fTo = nullptr;
  unsigned fMaxSize = 0;
  unsigned fFrameSize = 0;
  unsigned fNumTruncatedBytes = 0;
  struct timeval fPresentationTime {};
  unsigned fDurationInMicroseconds = 0;

 private:
  afterGettingFunc* m_afterGettingFunc = nullptr;
  void* m_afterGettingClientData = nullptr;
  onCloseFunc* m_onCloseFunc = nullptr;
  void* m_onCloseClientData = nullptr;
  Boolean m_isCurrentlyAwaitingData = False;
};
