/*
 * Thin webrtc callbacks owned by a peer's observer. The data channel observer, video sink and
 * audio sink register with their channel or track in the constructor and unregister in the
 * destructor, so destroying one is enough to detach it. They only log what arrives, except that
 * the data channel announces its state to the peer. The stats callback turns each delivered report
 * into JSON.
 */
#include "PeerConnectionSinks.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "LogText.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/logging.h"

PeerConnectionManager::DataChannelObserver::DataChannelObserver(
    rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel)
    : m_dataChannel(std::move(dataChannel)) {
  m_dataChannel->RegisterObserver(this);
}

PeerConnectionManager::DataChannelObserver::~DataChannelObserver() {
  // Unregistering here keeps the channel from calling an observer that no longer exists.
  m_dataChannel->UnregisterObserver();
}

void PeerConnectionManager::DataChannelObserver::OnStateChange() {
  // The text sent to the peer is the label, a space and the state, such as "ServerDataChannel
  // open".
  const std::string state = webrtc::DataChannelInterface::DataStateString(m_dataChannel->state());
  const std::string label = m_dataChannel->label();
  RTC_LOG(LS_ERROR) << __func__ << " channel:" << escapeForLog(label) << " state:" << state;
  // Only an open channel sends: in practice the peer hears about "open".
  m_dataChannel->Send(webrtc::DataBuffer(label + " " + state));
}

void PeerConnectionManager::DataChannelObserver::OnMessage(const webrtc::DataBuffer& buffer) {
  // A viewer may send as fast as its network allows: the log gets a short
  // prefix of each message, and only at verbose level. The label and the bytes are the
  // peer's: escaped, so that they cannot end the line.
  constexpr size_t kLoggedPrefix = 64;
  // A 100-byte message logs its first 64 bytes followed by "... (100 bytes)", while one of 64
  // bytes or fewer is logged whole.
  const size_t size = buffer.data.size();
  RTC_LOG(LS_VERBOSE) << __func__ << " channel:" << escapeForLog(m_dataChannel->label())
                      << " msg:"
                      << escapeForLog(std::string_view(
                             reinterpret_cast<const char*>(buffer.data.data()),
                             std::min(size, kLoggedPrefix)))
                      << (size > kLoggedPrefix ? "... (" + std::to_string(size) + " bytes)" : "");
}

PeerConnectionManager::VideoSink::VideoSink(
    const rtc::scoped_refptr<webrtc::VideoTrackInterface>& track)
    : m_track(track) {
  RTC_LOG(LS_INFO) << "VideoSink" << " videotrack:" << m_track->id();
  // Default wants ask for no limit on resolution or frame rate.
  m_track->AddOrUpdateSink(this, rtc::VideoSinkWants());
}

PeerConnectionManager::VideoSink::~VideoSink() {
  RTC_LOG(LS_INFO) << "~VideoSink" << " videotrack:" << m_track->id();
  m_track->RemoveSink(this);
}

void PeerConnectionManager::VideoSink::OnFrame(const webrtc::VideoFrame& video_frame) {
  // Each frame is converted to I420 just to read its size, which can cost a conversion per frame.
  const rtc::scoped_refptr<webrtc::I420BufferInterface> buffer =
      video_frame.video_frame_buffer()->ToI420();
  RTC_LOG(LS_VERBOSE) << __func__ << " frame:" << buffer->width() << "x" << buffer->height();
}

PeerConnectionManager::AudioSink::AudioSink(
    const rtc::scoped_refptr<webrtc::AudioTrackInterface>& track)
    : m_track(track) {
  RTC_LOG(LS_INFO) << "AudioSink" << " audiotrack:" << m_track->id();
  m_track->AddSink(this);
}

PeerConnectionManager::AudioSink::~AudioSink() {
  RTC_LOG(LS_INFO) << "~AudioSink" << " audiotrack:" << m_track->id();
  m_track->RemoveSink(this);
}

void PeerConnectionManager::AudioSink::OnData(const void* /*audio_data*/, int bits_per_sample,
                                              int sample_rate, size_t number_of_channels,
                                              size_t number_of_frames) {
  RTC_LOG(LS_VERBOSE) << __func__ << "size:" << bits_per_sample << " format:" << sample_rate
                      << "/" << number_of_channels << "/" << number_of_frames;
}

void PeerConnectionManager::PeerConnectionStatsCollectorCallback::OnStatsDelivered(
    const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  // Entries are keyed by stats id, with every member as a string. A later report overwrites the
  // ids it repeats and leaves the other entries in place.
  for (const webrtc::RTCStats& stats : *report) {
    Json::Value statsMembers;
    for (const webrtc::RTCStatsMemberInterface* member : stats.Members()) {
      statsMembers[member->name()] = member->ValueToString();
    }
    m_report[stats.id()] = statsMembers;
  }
}
