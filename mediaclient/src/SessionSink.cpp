/*
 * A media sink that reads frames into one heap buffer and hands each frame, with a prefix the
 * callback may write, to the callback. The buffer is made on the first continuePlaying, and each
 * frame is read in right behind the prefix. A truncated frame is dropped and the buffer doubled,
 * up to kMaxBufferSize. Every completion, delivered or not, starts the next read.
 */
#include "SessionSink.h"

#include <algorithm>
#include <limits>

SessionSink* SessionSink::createNew(UsageEnvironment& env, SessionCallback* callback,
                                    std::uint64_t bufferSize) {
  return new SessionSink(env, callback, bufferSize);
}

SessionSink::SessionSink(UsageEnvironment& env, SessionCallback* callback, std::uint64_t bufferSize)
    : MediaSink(env), m_bufferSize(bufferSize), m_callback(callback) {}

// The buffer goes first; the base destructor then stops the pending read.
SessionSink::~SessionSink() { m_buffer.reset(); }

void SessionSink::allocateBuffer() {
  // Contents are left uninitialised; only the prefix and the bytes the source writes are read
  // back.
  m_buffer = std::make_unique_for_overwrite<unsigned char[]>(m_bufferSize);
  // Reset before asking the callback, so a refused or oversized prefix leaves no offset from an
  // earlier buffer.
  m_markerSize = 0;
  if (m_callback != nullptr) {
    const ssize_t marker =
        m_callback->onNewBuffer(name(), fSource != nullptr ? fSource->MIMEtype() : "",
                                m_buffer.get(), static_cast<ssize_t>(m_bufferSize));
    // A prefix that does not leave room for a frame would corrupt the buffer; ignore it.
    if (marker > 0 && static_cast<std::uint64_t>(marker) < m_bufferSize) m_markerSize = marker;
  }
}

Boolean SessionSink::continuePlaying() {
  // Made on first use; a null source passes an empty type to the callback.
  if (!m_buffer) allocateBuffer();
  if (fSource == nullptr) return False;
  // m_markerSize is kept below m_bufferSize, so room is at least 1. It is capped to unsigned
  // because getNextFrame takes an unsigned size.
  const std::uint64_t room = m_bufferSize - static_cast<std::uint64_t>(m_markerSize);
  const auto maxSize =
      static_cast<unsigned>(std::min<std::uint64_t>(room, std::numeric_limits<unsigned>::max()));
  fSource->getNextFrame(m_buffer.get() + m_markerSize, maxSize, afterGettingFrame, this,
                        onSourceClosure, this);
  return True;
}

void SessionSink::afterGettingFrame(void* clientData, unsigned frameSize,
                                    unsigned numTruncatedBytes, struct timeval presentationTime,
                                    unsigned /*durationInMicroseconds*/) {
  static_cast<SessionSink*>(clientData)
      ->afterGettingFrame(frameSize, numTruncatedBytes, presentationTime);
}

void SessionSink::afterGettingFrame(unsigned frameSize, unsigned numTruncatedBytes,
                                    struct timeval presentationTime) {
  if (numTruncatedBytes > 0) {
    // The frame did not fit: drop it and read the next ones into a buffer twice as large.
    if (m_bufferSize < kMaxBufferSize) {
      m_buffer.reset();
      envir() << "buffer too small " << m_bufferSize << " allocate bigger one\n";
      // For example, 2097152 becomes 4194304. allocateBuffer then asks the callback again for a
      // prefix in the new buffer.
      m_bufferSize *= 2;
      allocateBuffer();
    }
  } else if (m_callback != nullptr) {
    // The size includes the prefix, so the callback gets the start code and the frame as one
    // block.
    if (!m_callback->onData(name(), m_buffer.get(), static_cast<ssize_t>(frameSize) + m_markerSize,
                            presentationTime)) {
      envir() << "NOTIFY failed\n";
    }
  }
  // Each completion, delivered or dropped, schedules the next read.
  continuePlaying();
}
