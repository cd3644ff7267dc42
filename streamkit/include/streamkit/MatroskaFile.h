#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "streamkit/Groupsock.h"
#include "streamkit/Medium.h"
#include "streamkit/RTPSink.h"

namespace streamkit::mkv {
struct TrackInfo;
struct MatroskaHeaders;
}  // namespace streamkit::mkv

class MatroskaDemux;

// One track of a Matroska file, as its TrackEntry describes it. Owned by its file.
class MatroskaTrack {
 public:
  explicit MatroskaTrack(const streamkit::mkv::TrackInfo& info);
  ~MatroskaTrack();
  MatroskaTrack(const MatroskaTrack&) = delete;
  MatroskaTrack& operator=(const MatroskaTrack&) = delete;

  unsigned trackNumber() const;
  // "video/H264", "audio/OPUS" ...; empty when the codec is not carried.
  char const* mimeType() const { return m_mimeType.c_str(); }
  char const* codecID() const;
  char const* language() const;
  std::span<const std::uint8_t> codecPrivate() const;
  unsigned samplingFrequency() const;
  unsigned numChannels() const;
  const streamkit::mkv::TrackInfo& info() const { return *m_info; }

 private:
  std::unique_ptr<const streamkit::mkv::TrackInfo> m_info;
  std::string m_mimeType;
};

// An opened Matroska (or WebM) file: its tracks and the choice of tracks to read.
//
// createNew opens the file; a file that cannot be opened is reported at once,
// inside createNew, with no tracks. Otherwise the headers are read from the
// event loop, which then calls onCreation (a file that is not Matroska is
// reported there with no tracks). The creation function owns the file from then
// on and ends it with Medium::close, after closing its demultiplexers.
// Lives on the event-loop thread of its environment.
class MatroskaFile : public Medium {
 public:
  using onCreationFunc = void(MatroskaFile* newFile, void* clientData);

  // Returns the file object as well, so that a caller that goes away before
  // onCreation ran can close it (which cancels the report).
  static MatroskaFile* createNew(UsageEnvironment& env, char const* fileName,
                                 onCreationFunc* onCreation, void* onCreationClientData,
                                 char const* preferredLanguage = "eng");

  // Any track of the file by its TrackNumber, or null.
  MatroskaTrack* lookup(unsigned trackNumber) const;

  // A demultiplexer that hands out the chosen tracks (see newDemuxedTrack).
  // Closed with Medium::close before its file.
  MatroskaDemux* newDemux();

  // The RTP sink that describes the track in SDP, or null when the track's MIME
  // type has no RTP payload format here (JPEG, unknown codecs).
  RTPSink* createRTPSinkForTrackNumber(unsigned trackNumber, Groupsock* rtpGroupsock,
                                       unsigned char rtpPayloadTypeIfDynamic);

  char const* fileName() const { return m_fileName.c_str(); }
  // Track numbers to read, in this order: video, audio, subtitle (each when present).
  const std::vector<unsigned>& chosenTrackNumbers() const { return m_chosenTracks; }
  // Duration in seconds, 0 when the file does not say.
  double fileDuration() const { return m_durationSeconds; }

 protected:
  ~MatroskaFile() override;

 private:
  MatroskaFile(UsageEnvironment& env, std::string fileName, onCreationFunc* onCreation,
               void* onCreationClientData, std::string preferredLanguage);

  static void readHeadersTask(void* clientData);
  void readHeaders();
  void useHeaders(std::unique_ptr<streamkit::mkv::MatroskaHeaders> headers);
  void reportCreation();

  friend class MatroskaDemux;

  std::string m_fileName;
  std::string m_preferredLanguage;
  onCreationFunc* m_onCreation;
  void* m_onCreationClientData;
  std::unique_ptr<streamkit::mkv::MatroskaHeaders> m_headers;
  std::vector<std::unique_ptr<MatroskaTrack>> m_tracks;
  std::vector<unsigned> m_chosenTracks;
  double m_durationSeconds = 0.0;
};
