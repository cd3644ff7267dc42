#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "SessionCallback.h"
#include "streamkit/MediaSink.h"

// Reads one track into a buffer that doubles after each truncated frame and hands every frame,
// behind the prefix that the callback chose, to the callback. Frames are written by the source
// straight into the buffer: no copy on the way. Runs on the event-loop thread of its environment.
// Closed with Medium::close.
class SessionSink : public MediaSink {
 public:
  static SessionSink* createNew(UsageEnvironment& env, SessionCallback* callback,
                                std::uint64_t bufferSize);
  // `callback` may be null: frames are then read and dropped.
  SessionSink(UsageEnvironment& env, SessionCallback* callback, std::uint64_t bufferSize);

  // Growth stops here: a frame that does not fit a buffer of this size is dropped.
  static constexpr std::uint64_t kMaxBufferSize = std::uint64_t{1} << 30;

  std::uint64_t bufferSize() const { return m_bufferSize; }

 protected:
  ~SessionSink() override;

  Boolean continuePlaying() override;

 private:
  static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                struct timeval presentationTime, unsigned durationInMicroseconds);
  void afterGettingFrame(unsigned frameSize, unsigned numTruncatedBytes,
                         struct timeval presentationTime);
  void allocateBuffer();

  std::unique_ptr<unsigned char[]> m_buffer;
  std::uint64_t m_bufferSize;
  SessionCallback* m_callback;
  ssize_t m_markerSize = 0;
};
