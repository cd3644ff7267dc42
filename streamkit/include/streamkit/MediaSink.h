#pragma once

#include "streamkit/FramedSource.h"
#include "streamkit/Medium.h"

// A medium that consumes the frames of one source. startPlaying() ties it to a source and starts
// the read cycle (continuePlaying); the sink keeps asking for frames until stopped or until the
// source closes, which calls the after-playing function.
class MediaSink : public Medium {
 public:
  using afterPlayingFunc = void(void* clientData);

  // Fails (False, with a result message) when already playing or when the source is not a
  // framed source. Calls continuePlaying() before it returns.
  Boolean startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData);
  virtual void stopPlaying();

  Boolean isSink() const override { return True; }
  virtual Boolean isRTPSink() const { return False; }

  FramedSource* source() const { return fSource; }

 protected:
  explicit MediaSink(UsageEnvironment& env);
  // Stops playing.
  ~MediaSink() override;

  virtual Boolean sourceIsCompatibleWithUs(MediaSource& source);
  // Requests the next frame; False when there is no source.
  virtual Boolean continuePlaying() = 0;

  // On-close function for reads: forgets the source, then calls the after-playing function.
  static void onSourceClosure(void* clientData);
  void onSourceClosure();

  FramedSource* fSource = nullptr;

 private:
  afterPlayingFunc* m_afterFunc = nullptr;
  void* m_afterClientData = nullptr;
};
