#include "streamkit/MatroskaDemux.h"

#include <algorithm>
#include <cstdint>

#include "mkv/FileByteSource.h"
#include "mkv/FrameReader.h"
#include "mkv/MatroskaCodecs.h"
#include "mkv/MatroskaDemuxedTrack.h"
#include "mkv/MatroskaHeaders.h"
#include "mkv/MatroskaParser.h"
#include "streamkit/MatroskaFile.h"

using streamkit::mkv::MatroskaDemuxedTrack;
using streamkit::mkv::ParseStatus;

// The file as the demultiplexer reads it, opened at the first read. The frame
// held in `pending` waits for its track's reader.
struct MatroskaDemux::Reader {
  std::unique_ptr<streamkit::mkv::FileByteSource> source;
  std::unique_ptr<streamkit::mkv::MatroskaParser> parser;
  std::unique_ptr<streamkit::mkv::FrameReader> frames;
  streamkit::mkv::DemuxedFrame pending;
  bool havePending = false;
};

MatroskaDemux::MatroskaDemux(MatroskaFile& file)
    : Medium(file.envir()), m_fileName(file.fileName()), m_chosenTracks(file.chosenTrackNumbers()) {
  if (file.m_headers)
    m_headers = std::make_unique<streamkit::mkv::MatroskaHeaders>(*file.m_headers);
}

MatroskaDemux::~MatroskaDemux() {
  // Tracks still being read end here, as at the end of the file.
  closeTracks();
  const std::vector<MatroskaDemuxedTrack*> tracks = std::move(m_tracks);
  for (MatroskaDemuxedTrack* track : tracks) {
    track->detach();
    Medium::close(track);
  }
}

FramedSource* MatroskaDemux::newDemuxedTrack() {
  unsigned trackNumber = 0;
  return newDemuxedTrack(trackNumber);
}

FramedSource* MatroskaDemux::newDemuxedTrack(unsigned& resultTrackNumber) {
  resultTrackNumber = 0;
  if (!m_headers || m_nextTrackIndex >= m_chosenTracks.size()) return nullptr;
  const unsigned number = m_chosenTracks[m_nextTrackIndex++];
  std::string mimeType;
  for (const auto& info : m_headers->tracks) {
    if (info.number == number) mimeType = streamkit::mkv::mimeTypeForCodecId(info.codecId);
  }
  auto* track = new MatroskaDemuxedTrack(envir(), *this, number, std::move(mimeType));
  m_tracks.push_back(track);
  resultTrackNumber = number;
  return track;
}

void MatroskaDemux::forgetTrack(MatroskaDemuxedTrack* track) {
  m_tracks.erase(std::remove(m_tracks.begin(), m_tracks.end(), track), m_tracks.end());
}

void MatroskaDemux::scheduleReading() {
  if (!nextTask()) nextTask() = envir().taskScheduler().scheduleDelayedTask(0, readingTask, this);
}

void MatroskaDemux::readingTask(void* clientData) {
  auto* demux = static_cast<MatroskaDemux*>(clientData);
  demux->nextTask() = nullptr;
  demux->continueReading();
}

// Delivers at most one frame per call, so that the loop runs (and can be
// stopped) between frames.
void MatroskaDemux::continueReading() {
  if (m_ended) return;
  if (!m_reader && !openReader()) {
    endOfFile();
    return;
  }
  Reader& reader = *m_reader;
  for (;;) {
    if (!reader.havePending) {
      std::string reason;
      const ParseStatus status = reader.frames->next(reader.pending, &reason);
      if (status == ParseStatus::kMalformed) {
        envir() << "Matroska file \"" << m_fileName.c_str()
                << "\" cannot be read further: " << reason.c_str() << "\n";
      }
      if (status != ParseStatus::kOk) {
        endOfFile();
        return;
      }
      reader.havePending = true;
    }
    const auto track = std::find_if(m_tracks.begin(), m_tracks.end(), [&](auto* t) {
      return t->trackNumber() == reader.pending.trackNumber;
    });
    if (track == m_tracks.end()) {
      reader.havePending = false;  // a chosen track nobody asked for
      continue;
    }
    // Keep file order: wait until this frame's reader asks again.
    if (!(*track)->isCurrentlyAwaitingData()) return;
    reader.havePending = false;
    (*track)->deliver(reader.pending.data, presentationTimeFor(reader.pending.timeNs));
    // Other readers may be waiting behind this frame: go on in the next step.
    const bool waiting = std::any_of(m_tracks.begin(), m_tracks.end(),
                                     [](const auto* t) { return t->isCurrentlyAwaitingData(); });
    if (waiting) scheduleReading();
    return;
  }
}

bool MatroskaDemux::openReader() {
  auto reader = std::make_unique<Reader>();
  reader->source = streamkit::mkv::FileByteSource::open(m_fileName);
  if (!reader->source || !m_headers) return false;
  reader->parser = std::make_unique<streamkit::mkv::MatroskaParser>(*reader->source);
  std::vector<uint64_t> tracks(m_chosenTracks.begin(), m_chosenTracks.end());
  reader->frames =
      std::make_unique<streamkit::mkv::FrameReader>(*reader->parser, *m_headers, tracks);
  m_reader = std::move(reader);
  return true;
}

void MatroskaDemux::endOfFile() {
  m_ended = true;
  m_reader.reset();
  closeTracks();
}

void MatroskaDemux::closeTracks() {
  // A reader's on-close function may close other tracks' readers: walk a copy.
  const std::vector<MatroskaDemuxedTrack*> tracks = m_tracks;
  for (MatroskaDemuxedTrack* track : tracks) {
    if (std::find(m_tracks.begin(), m_tracks.end(), track) != m_tracks.end()) track->close();
  }
}

struct timeval MatroskaDemux::presentationTimeFor(std::int64_t timeNs) {
  if (!m_haveTimeBase) {
    gettimeofday(&m_timeBaseWallClock, nullptr);
    m_timeBaseNs = timeNs;
    m_haveTimeBase = true;
  }
  std::int64_t offsetNs = 0;
  if (__builtin_sub_overflow(timeNs, m_timeBaseNs, &offsetNs)) {
    offsetNs = timeNs < m_timeBaseNs ? INT64_MIN : INT64_MAX;
  }
  // Beyond ~30 years either way the offset is clamped rather than wrapped.
  constexpr std::int64_t kMaxOffsetUs = std::int64_t{1} << 50;
  const std::int64_t offsetUs = std::clamp(offsetNs / 1000, -kMaxOffsetUs, kMaxOffsetUs);
  std::int64_t us = static_cast<std::int64_t>(m_timeBaseWallClock.tv_usec) + offsetUs;
  struct timeval result {};
  result.tv_sec = m_timeBaseWallClock.tv_sec + us / 1000000;
  us %= 1000000;
  if (us < 0) {
    us += 1000000;
    result.tv_sec -= 1;
  }
  result.tv_usec = static_cast<suseconds_t>(us);
  return result;
}
