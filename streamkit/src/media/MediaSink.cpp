/*
 * Binds a sink to at most one framed source at a time. startPlaying rejects a second source or an
 * incompatible one, stores the completion callback and hands over to continuePlaying. stopPlaying
 * and source closure both cancel the pending task and detach the source, but only closure runs the
 * callback.
 */
#include "streamkit/MediaSink.h"

MediaSink::MediaSink(UsageEnvironment& env) : Medium(env) {}

// Destruction also stops the source, so a sink that is deleted while playing leaves no read
// outstanding on that source.
MediaSink::~MediaSink() { stopPlaying(); }

Boolean MediaSink::sourceIsCompatibleWithUs(MediaSource& source) { return source.isFramedSource(); }

Boolean MediaSink::startPlaying(MediaSource& source, afterPlayingFunc* afterFunc,
                                void* afterClientData) {
  if (fSource != nullptr) {
    envir().setResultMsg("This sink is already being played");
    return False;
  }
  if (!sourceIsCompatibleWithUs(source)) {
    envir().setResultMsg("MediaSink::startPlaying(): source is not compatible!");
    return False;
  }
  // The cast relies on the compatibility check above, which by default accepts only sources that
  // report isFramedSource.
  fSource = static_cast<FramedSource*>(&source);
  m_afterFunc = afterFunc;
  m_afterClientData = afterClientData;
  return continuePlaying();
}

void MediaSink::stopPlaying() {
  if (fSource != nullptr) fSource->stopGettingFrames();
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
  fSource = nullptr;
  m_afterFunc = nullptr;
}

void MediaSink::onSourceClosure(void* clientData) {
  static_cast<MediaSink*>(clientData)->onSourceClosure();
}

void MediaSink::onSourceClosure() {
  // The after-playing function stays set: a source that is closed again calls it again.
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
  fSource = nullptr;
  if (m_afterFunc != nullptr) m_afterFunc(m_afterClientData);
}
