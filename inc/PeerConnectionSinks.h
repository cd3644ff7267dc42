#pragma once

#include <json/json.h>

#include "PeerConnectionManager.h"
#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"

// Watches one data channel: logs what arrives and tells the peer each state the channel enters.
// Called on the signaling thread.
class PeerConnectionManager::DataChannelObserver : public webrtc::DataChannelObserver {
 public:
  explicit DataChannelObserver(rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel);
  ~DataChannelObserver() override;
  DataChannelObserver(const DataChannelObserver&) = delete;
  DataChannelObserver& operator=(const DataChannelObserver&) = delete;

  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

 private:
  rtc::scoped_refptr<webrtc::DataChannelInterface> m_dataChannel;
};

// Takes the frames of the peer's first video track; they are only logged.
class PeerConnectionManager::VideoSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit VideoSink(const rtc::scoped_refptr<webrtc::VideoTrackInterface>& track);
  ~VideoSink() override;
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  void OnFrame(const webrtc::VideoFrame& video_frame) override;

 private:
  rtc::scoped_refptr<webrtc::VideoTrackInterface> m_track;
};

// Takes the audio of the peer's first audio track; it is only logged.
class PeerConnectionManager::AudioSink : public webrtc::AudioTrackSinkInterface {
 public:
  explicit AudioSink(const rtc::scoped_refptr<webrtc::AudioTrackInterface>& track);
  ~AudioSink() override;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;

  using webrtc::AudioTrackSinkInterface::OnData;
  void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
              size_t number_of_channels, size_t number_of_frames) override;

 private:
  rtc::scoped_refptr<webrtc::AudioTrackInterface> m_track;
};

// Keeps the last statistics report of a connection as JSON: id to member name to value text.
class PeerConnectionManager::PeerConnectionStatsCollectorCallback
    : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override;
  const Json::Value& getReport() const { return m_report; }

 private:
  Json::Value m_report;
};
