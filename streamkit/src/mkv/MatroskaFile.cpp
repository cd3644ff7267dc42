/*
 * Opens a Matroska file for streaming. createNew checks only that the file opens, then reads the
 * headers in a zero-delay task, and the creation callback is called in every case. When opening
 * fails, the callback runs before createNew returns and the file has no headers. The parsed
 * headers become one MatroskaTrack per TrackInfo, plus a list of chosen track numbers picked with
 * the preferred language. The headers are kept for newDemux and for building RTP sinks from each
 * track's description.
 */
#include "streamkit/MatroskaFile.h"

#include <algorithm>

#include "mkv/FileByteSource.h"
#include "mkv/MatroskaCodecs.h"
#include "mkv/MatroskaHeaders.h"
#include "mkv/MatroskaParser.h"
#include "mkv/TrackSdp.h"
#include "streamkit/MatroskaDemux.h"

using streamkit::mkv::MatroskaHeaders;
using streamkit::mkv::TrackInfo;

MatroskaTrack::MatroskaTrack(const TrackInfo& info)
    : m_info(std::make_unique<TrackInfo>(info)),
      m_mimeType(streamkit::mkv::mimeTypeForCodecId(info.codecId)) {
  // Tracks whose frames cannot be read as stored are not carried.
  if (info.unsupportedEncoding) m_mimeType.clear();
}

MatroskaTrack::~MatroskaTrack() = default;

unsigned MatroskaTrack::trackNumber() const { return static_cast<unsigned>(m_info->number); }
char const* MatroskaTrack::codecID() const { return m_info->codecId.c_str(); }
char const* MatroskaTrack::language() const { return m_info->language.c_str(); }
std::span<const std::uint8_t> MatroskaTrack::codecPrivate() const { return m_info->codecPrivate; }
unsigned MatroskaTrack::samplingFrequency() const {
  return static_cast<unsigned>(m_info->samplingFrequency);
}
unsigned MatroskaTrack::numChannels() const { return static_cast<unsigned>(m_info->channels); }

MatroskaFile* MatroskaFile::createNew(UsageEnvironment& env, char const* fileName,
                                      onCreationFunc* onCreation, void* onCreationClientData,
                                      char const* preferredLanguage) {
  // Null names become empty strings, so the std::string members never take a null pointer; an
  // empty preferred language is passed on as it is.
  auto* file = new MatroskaFile(env, fileName ? fileName : "", onCreation, onCreationClientData,
                                preferredLanguage ? preferredLanguage : "");
  // Only whether the file opens is decided here; its headers are read from the loop.
  if (!streamkit::mkv::FileByteSource::open(file->m_fileName)) {
    // Here the callback sees a file with no headers, no tracks and no chosen tracks, so lookup
    // finds nothing.
    file->reportCreation();
    return file;
  }
  // The handle is kept in nextTask, and readHeadersTask clears it as soon as it runs.
  file->nextTask() = env.taskScheduler().scheduleDelayedTask(0, readHeadersTask, file);
  return file;
}

MatroskaFile::MatroskaFile(UsageEnvironment& env, std::string fileName, onCreationFunc* onCreation,
                           void* onCreationClientData, std::string preferredLanguage)
    : Medium(env),
      m_fileName(std::move(fileName)),
      m_preferredLanguage(std::move(preferredLanguage)),
      m_onCreation(onCreation),
      m_onCreationClientData(onCreationClientData) {}

MatroskaFile::~MatroskaFile() = default;

void MatroskaFile::readHeadersTask(void* clientData) {
  auto* file = static_cast<MatroskaFile*>(clientData);
  // Cleared first, because the task has fired and the handle no longer refers to a scheduled task.
  file->nextTask() = nullptr;
  file->readHeaders();
  // Reported whether or not the headers were read; after any error m_headers stays null and both
  // track lists stay empty.
  file->reportCreation();
}

void MatroskaFile::readHeaders() {
  // The file is opened again here, apart from the check in createNew, and this source lives only
  // for this call.
  const auto source = streamkit::mkv::FileByteSource::open(m_fileName);
  if (!source) return;
  streamkit::mkv::MatroskaParser parser(*source);
  auto headers = parser.readHeaders();
  if (headers.status == streamkit::mkv::ParseStatus::kMalformed) {
    envir() << "ERROR: " << headers.reason.c_str() << "\n";
    return;
  }
  // readHeaders gives kNeedMore only for a file cut within its EBML header or the magic bytes; a
  // file that ends later still succeeds with whatever it held.
  if (headers.status == streamkit::mkv::ParseStatus::kNeedMore) {
    envir() << "ERROR: File ends within its EBML header\n";
    return;
  }
  useHeaders(std::make_unique<MatroskaHeaders>(std::move(headers.value)));
}

void MatroskaFile::useHeaders(std::unique_ptr<MatroskaHeaders> headers) {
  for (const TrackInfo& info : headers->tracks) {
    m_tracks.push_back(std::make_unique<MatroskaTrack>(info));
  }
  // chooseTracks sees every parsed track, including those with a cleared MIME type; the chosen
  // numbers are narrowed to unsigned, as trackNumber() does.
  for (const uint64_t number : streamkit::mkv::chooseTracks(headers->tracks, m_preferredLanguage)) {
    m_chosenTracks.push_back(static_cast<unsigned>(number));
  }
  // Duration counts in timestamp-scale units: for example, 120000 with the default 1000000 ns
  // scale gives 120000 × 1e6 / 1e9 = 120 seconds. It is 0 when the file has no Duration.
  m_durationSeconds =
      headers->info.duration * static_cast<double>(headers->info.timestampScaleNs) / 1e9;
  // Moved only after both loops have read through headers.
  m_headers = std::move(headers);
}

void MatroskaFile::reportCreation() {
  if (m_onCreation) m_onCreation(this, m_onCreationClientData);
}

MatroskaTrack* MatroskaFile::lookup(unsigned trackNumber) const {
  const auto found = std::find_if(m_tracks.begin(), m_tracks.end(), [trackNumber](const auto& t) {
    return t->trackNumber() == trackNumber;
  });
  return found == m_tracks.end() ? nullptr : found->get();
}

// The demux copies the headers when it is made, so it keeps its own.
MatroskaDemux* MatroskaFile::newDemux() { return new MatroskaDemux(*this); }

RTPSink* MatroskaFile::createRTPSinkForTrackNumber(unsigned trackNumber, Groupsock* rtpGroupsock,
                                                   unsigned char rtpPayloadTypeIfDynamic) {
  const MatroskaTrack* track = lookup(trackNumber);
  if (!track) return nullptr;
  // No description means no sink. The payload type passed on is the description's, not the
  // argument itself.
  const auto description = streamkit::mkv::describeTrackForRtp(track->info(), track->mimeType(),
                                                               rtpPayloadTypeIfDynamic);
  if (!description) return nullptr;
  return RTPSink::createNew(envir(), rtpGroupsock,
                            static_cast<unsigned char>(description->payloadType),
                            description->rtpmapLine, description->fmtpLine);
}
