/*
 * Opens a Matroska file whose headers are read asynchronously, then builds a demultiplexer and
 * starts one SessionSink per demuxed track, offering each track to the callback with its media
 * type, codec and SDP lines. Until the creation callback runs, the file is held in m_pendingFile
 * so the destructor can still close it. Each sink is started with afterPlaying, so the end of
 * every track reaches the callback's onEndOfFile.
 */
#include "MKVClient.h"

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "streamkit/Groupsock.h"
#include "streamkit/MatroskaDemux.h"
#include "streamkit/MatroskaFile.h"
#include "streamkit/RTPSink.h"

namespace {

constexpr std::string_view kFileScheme = "file://";

// The SDP lines of a track: its RTP sink's rtpmap line and, when there is one,
// its fmtp line; empty when no RTP sink carries the track.
std::string describeTrack(Environment& env, MatroskaFile& file, unsigned trackNumber) {
  // A throwaway groupsock on the wildcard address and port 0, only so an RTP sink can be built and
  // asked for its SDP lines; 96 is the first dynamic RTP payload type.
  struct in_addr anyAddress {};
  Groupsock groupsock(env, anyAddress, Port(0), 0);
  RTPSink* sink = file.createRTPSinkForTrackNumber(trackNumber, &groupsock, 96);
  if (sink == nullptr) return {};
  std::string sdp = sink->rtpmapLine();
  if (const char* aux = sink->auxSDPLine()) sdp += aux;
  // The sink is closed while the groupsock it was handed is still in scope.
  Medium::close(sink);
  return sdp;
}

}  // namespace

MKVClient::MKVClient(Environment* env, Callback* callback, const char* url)
    : m_env(env), m_callback(callback) {
  // A null URL is read as an empty path.
  std::string_view path = url != nullptr ? url : "";
  if (path.starts_with(kFileScheme)) path.remove_prefix(kFileScheme.size());
  MatroskaFile* file = MatroskaFile::createNew(*m_env, std::string(path).c_str(),
                                               onMatroskaFileCreation, this, "eng");
  // If the creation callback already ran inside createNew, m_mkvfile owns the file; otherwise it
  // is kept pending so the destructor can close a file that was never reported.
  if (m_mkvfile == nullptr) m_pendingFile = file;  // not reported yet
}

MKVClient::~MKVClient() {
  Medium::close(m_pendingFile);
  Medium::close(m_demux);
  for (SessionSink* sink : m_sinks) Medium::close(sink);
  Medium::close(m_mkvfile);
}

void MKVClient::onMatroskaFileCreation(MatroskaFile* newFile, void* clientData) {
  static_cast<MKVClient*>(clientData)->onMatroskaFileCreation(newFile);
}

void MKVClient::onMatroskaFileCreation(MatroskaFile* newFile) {
  // The pending pointer is cleared as ownership moves to m_mkvfile, so the destructor closes the
  // file only once.
  m_pendingFile = nullptr;
  m_mkvfile = newFile;
  m_demux = m_mkvfile->newDemux();

  unsigned trackNumber = 0;
  // newDemuxedTrack writes the next track's number into trackNumber; the loop ends when it returns
  // null.
  while (FramedSource* source = m_demux->newDemuxedTrack(trackNumber)) {
    *m_env << "track:" << trackNumber << "\n";
    const MatroskaTrack* track = m_mkvfile->lookup(trackNumber);
    if (track == nullptr) continue;

    const std::string mime = track->mimeType();
    const size_t slash = mime.find('/');
    const std::string media = mime.substr(0, slash);
    // "video/H264" gives media "video" and codec "H264"; "audio/X/Y" gives codec "X"; a type
    // without a slash is all media and an empty codec.
    const std::string codec = slash == std::string::npos
                                  ? ""
                                  : mime.substr(slash + 1, mime.find('/', slash + 1) - slash - 1);
    const std::string sdp = describeTrack(*m_env, *m_mkvfile, trackNumber);

    // The sink is made before the offer so that its name is the id passed to onNewSession and
    // later to onData.
    SessionSink* sink = SessionSink::createNew(*m_env, m_callback, kSinkBufferSize);
    const bool accepted =
        m_callback != nullptr &&
        m_callback->onNewSession(sink->name(), media.c_str(), codec.c_str(), sdp.c_str());
    if (accepted) {
      *m_env << "Start playing sink for \"" << mime.c_str() << "\" sdp:" << sdp.c_str() << "\n";
    } else {
      // Still read the refused track, into the void: the file is read in order,
      // and an unread track would hold up all the others.
      Medium::close(sink);
      sink = SessionSink::createNew(*m_env, nullptr, kSinkBufferSize);
    }
    m_sinks.push_back(sink);
    sink->startPlaying(*source, afterPlaying, this);
  }
}

void MKVClient::afterPlaying(void* clientData) {
  auto* client = static_cast<MKVClient*>(clientData);
  // With no callback the end of a track is ignored.
  if (client->m_callback != nullptr) client->m_callback->onEndOfFile(*client);
}
