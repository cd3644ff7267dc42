#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streamkit/FramedSource.h"
#include "streamkit/Medium.h"

class MatroskaFile;

namespace streamkit::mkv {
class MatroskaDemuxedTrack;
struct MatroskaHeaders;
}  // namespace streamkit::mkv

// Reads the blocks of a Matroska file and hands each frame to the source of its
// track. Reading is driven by demand and keeps file order: the file advances
// only while the track that owns the next frame has a read pending, so every
// demuxed track must be read, or all of them wait.
//
// One frame per read: a lace of a laced block; one NAL unit, without its length
// prefix, for H.264 and H.265; Opus packets only (the OpusHead and OpusTags
// headers are not frames). Presentation times keep the file's timeline and put
// the first frame at the wall-clock time it is read.
//
// At the end of the file every demuxed track is closed (its reader's on-close
// function runs), once. Closing the demultiplexer closes the tracks that are
// still being read the same way, then deletes the track sources.
// Lives on the event-loop thread of its environment.
class MatroskaDemux : public Medium {
 public:
  // The next of the file's chosen tracks (video, then audio, then subtitle), or
  // null when all have been handed out.
  FramedSource* newDemuxedTrack();
  FramedSource* newDemuxedTrack(unsigned& resultTrackNumber);

 protected:
  ~MatroskaDemux() override;

 private:
  friend class MatroskaFile;
  friend class streamkit::mkv::MatroskaDemuxedTrack;
  struct Reader;

  explicit MatroskaDemux(MatroskaFile& file);

  // Called by a track that wants a frame.
  void scheduleReading();
  static void readingTask(void* clientData);
  void continueReading();
  bool openReader();
  void endOfFile();
  void closeTracks();
  void forgetTrack(streamkit::mkv::MatroskaDemuxedTrack* track);
  struct timeval presentationTimeFor(std::int64_t timeNs);

  std::string m_fileName;
  std::vector<unsigned> m_chosenTracks;
  std::unique_ptr<streamkit::mkv::MatroskaHeaders> m_headers;  // null when the file has none
  size_t m_nextTrackIndex = 0;
  // Not owned by the vector: each is a Medium, closed by this demultiplexer's destructor.
  std::vector<streamkit::mkv::MatroskaDemuxedTrack*> m_tracks;
  std::unique_ptr<Reader> m_reader;  // null until the first read, and after the end of the file
  bool m_ended = false;
  bool m_haveTimeBase = false;
  std::int64_t m_timeBaseNs = 0;
  struct timeval m_timeBaseWallClock {};
};
