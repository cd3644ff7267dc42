/*
 * Buffers interleaved 16-bit samples and hands them out in blocks of framesPerBlock times channels
 * samples. Whatever does not fill a block stays queued for the next deliver call.
 */
#include "AudioBlockQueue.h"

void AudioBlockQueue::append(const int16_t* samples, size_t count) {
  m_samples.insert(m_samples.end(), samples, samples + count);
}

void AudioBlockQueue::deliver(size_t framesPerBlock, size_t channels,
                              const std::function<void(const std::vector<int16_t>& block)>& sink) {
  const size_t blockSize = framesPerBlock * channels;
  if (blockSize == 0) {
    m_samples.clear();  // nothing can go out: keeping it would only grow the queue
    return;
  }
  // With blocks of 4 samples and 10 queued, two blocks go out and 2 samples stay.
  while (m_samples.size() > blockSize) {
    std::vector<int16_t> block(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(blockSize));
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(blockSize));
    sink(block);
  }
}
