#pragma once

#include <libyuv/convert.h>
#include <libyuv/mjpeg_decoder.h>
#include <libyuv/video_common.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Environment.h"
#include "MKVClient.h"
#include "NalUnitSorter.h"
#include "RTSPConnection.h"
#include "SDPClient.h"
#include "ScalerGeometry.h"
#include "VideoDecoder.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "rtc_base/logging.h"

// The part of a live video source that sinks see: the decoder, whose scaler broadcasts the
// decoded pictures.
class VideoSourceWithDecoder : public rtc::VideoSourceInterface<webrtc::VideoFrame> {
 public:
  VideoSourceWithDecoder(const std::map<std::string, std::string>& opts,
                         std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory,
                         bool wait)
      : m_decoder(opts, videoDecoderFactory, wait) {}
  ~VideoSourceWithDecoder() override = default;

  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    m_decoder.AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    m_decoder.RemoveSink(sink);
  }

  // The input size that the track source reports: the scaler's region.
  int width() const { return m_decoder.scaler().roiWidth(); }
  int height() const { return m_decoder.scaler().roiHeight(); }

 protected:
  VideoDecoder m_decoder;
};

// A video source fed by one client of the RTSP/MKV/SDP library (T: RTSPConnection, SDPClient or
// MKVClient). It owns the client and its environment and runs the event loop on a capture
// thread of its own; every client callback arrives there (an SDPClient also calls back from its
// constructor, on the constructing thread). H.264 and H.265 NAL units are sorted
// (sortNalUnits): parameter sets are kept and put in front of every key frame. VP9 frames are posted whole. JPEG is
// converted to I420 on the capture thread and handed straight to the decoder's output.
//
// The capturer that derives from this starts the capture thread (Start) at the end of its own
// constructor and stops it (stop) at the start of its destructor, so that the loop never calls
// a capturer that is not yet, or no longer, complete.
template <typename T>
class LiveVideoSource : public VideoSourceWithDecoder, public T::Callback {
 public:
  LiveVideoSource(const std::string& uri, const std::map<std::string, std::string>& opts,
                  std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory, bool wait)
      : VideoSourceWithDecoder(opts, videoDecoderFactory, wait), m_env(m_stop) {
    // Everything the first callbacks use exists before the client is built.
    if constexpr (std::is_same_v<T, RTSPConnection>) {
      const int verbosity = rtc::LogMessage::GetLogToDebug() < rtc::LS_ERROR ? 1 : 0;
      m_connection.emplace(&m_env, this, uri.c_str(), opts, verbosity);
    } else {
      m_connection.emplace(&m_env, this, uri.c_str());
    }
  }

  ~LiveVideoSource() override { stop(); }

  LiveVideoSource(const LiveVideoSource&) = delete;
  LiveVideoSource& operator=(const LiveVideoSource&) = delete;

  void Start() {
    RTC_LOG(LS_INFO) << "LiveVideoSource::Start";
    m_capturethread = std::thread(&LiveVideoSource::CaptureThread, this);
  }

  // Stops the event loop and joins the capture thread; later calls do nothing.
  void stop() {
    if (!m_capturethread.joinable()) return;
    RTC_LOG(LS_INFO) << "LiveVideoSource::stop";
    m_env.stop();
    m_decoder.releaseProducer();
    m_capturethread.join();
  }

  void CaptureThread() {
    pthread_setname_np(pthread_self(), "video-source");
    m_env.mainloop();
  }

  bool onNewSession(const char* id, const char* media, const char* codec,
                    const char* sdp) override {
    if (std::string(media) != "video") return false;
    RTC_LOG(LS_INFO) << "LiveVideoSource::onNewSession id:" << id << " media:" << media << "/"
                     << codec << " sdp:" << sdp;
    const std::string name(codec);
    bool success = name == "H264" || name == "H265" || name == "JPEG" || name == "VP9";
    // One decoder takes one stream: the first video session is decoded, later ones are refused
    // until the client starts again (forgetSessions).
    if (success && !m_codec.empty() && m_codec.begin()->first != id) {
      RTC_LOG(LS_WARNING) << "LiveVideoSource::onNewSession id:" << id
                          << " refused: session " << m_codec.begin()->first
                          << " is already decoded";
      success = false;
    }
    if (success) {
      RTC_LOG(LS_INFO) << "LiveVideoSource::onNewSession id:'" << id << "' '" << codec << "'\n";
      m_codec[id] = name;
    }
    RTC_LOG(LS_INFO) << "LiveVideoSource::onNewSession success:" << success << "\n";
    if (success) {
      for (std::vector<uint8_t>& frame : VideoDecoder::getInitFrames(name, sdp)) {
        static_cast<typename T::Callback*>(this)->onData(id, frame.data(),
                                                         static_cast<ssize_t>(frame.size()),
                                                         timeval{0, 0});
      }
    }
    return success;
  }

  bool onData(const char* id, unsigned char* buffer, ssize_t size,
              struct timeval presentationTime) override {
    const int64_t ts = int64_t{presentationTime.tv_sec} * 1000 + presentationTime.tv_usec / 1000;
    RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData id:" << id << " size:" << size << " ts:" << ts;
    const size_t length = size > 0 ? static_cast<size_t>(size) : 0;
    const auto session = m_codec.find(id);
    const std::string codec = session == m_codec.end() ? std::string() : session->second;
    bool result = true;
    if (codec == "VP9") {
      m_decoder.PostFormat(codec, 0, 0);
      post(webrtc::EncodedImageBuffer::Create(buffer, length), ts,
           webrtc::VideoFrameType::kVideoFrameKey);
    } else if (codec == "H264" || codec == "H265") {
      sortNalUnits(codec, buffer, length, ts);
    } else if (codec == "JPEG") {
      result = convertJpeg(buffer, length, ts);
    }
    m_prevTimestamp = static_cast<uint64_t>(ts);
    return result;
  }

 protected:
  // A live source asks its client for a key frame after it had to drop frames, and when a
  // session starts with a picture that is not a key frame (a camera joined mid-way between two
  // key frames), so that the first picture comes without waiting for the camera's interval.
  virtual void onFramesDropped() {}

  // The sessions of a client that is being replaced: the next client's first video session is
  // decoded. Loop thread only.
  void forgetSessions() {
    m_codec.clear();
    m_keyFrameSeen = false;
  }

  T& connection() { return *m_connection; }

 private:
  void post(rtc::scoped_refptr<webrtc::EncodedImageBuffer> content, int64_t ts,
            webrtc::VideoFrameType kind) {
    const bool key = kind == webrtc::VideoFrameType::kVideoFrameKey;
    const bool missingKey = !m_keyFrameSeen && !key;
    m_keyFrameSeen = m_keyFrameSeen || key;
    if (!m_decoder.PostFrame(std::move(content), ts, kind) || missingKey) onFramesDropped();
  }

  void sortNalUnits(const std::string& codec, const uint8_t* buffer, size_t length, int64_t ts) {
    for (SortedNalUnit& unit : ::sortNalUnits(codec, buffer, length, m_cfg)) {
      if (unit.kind == SortedNalUnit::Kind::kFormat) {
        m_decoder.PostFormat(codec, unit.width, unit.height);
        continue;
      }
      if (droppedAsPast(ts)) continue;
      post(webrtc::EncodedImageBuffer::Create(std::move(unit.content)), ts,
           unit.kind == SortedNalUnit::Kind::kKeyFrame ? webrtc::VideoFrameType::kVideoFrameKey
                                                        : webrtc::VideoFrameType::kVideoFrameDelta);
    }
  }

  // FFmpeg's decoders do not take frames from the past once they have moved on.
  bool droppedAsPast(int64_t ts) {
    const uint64_t timestamp = static_cast<uint64_t>(ts);
    if (m_prevTimestamp == 0 || timestamp >= m_prevTimestamp) return false;
    if (m_decoder.decoderName() != "FFmpeg") return false;
    RTC_LOG(LS_ERROR) << "LiveVideoSource:onData drop frame in past for FFmpeg:"
                      << (m_prevTimestamp - timestamp);
    return true;
  }

  bool convertJpeg(const uint8_t* buffer, size_t length, int64_t ts) {
    int width = 0;
    int height = 0;
    if (libyuv::MJPGSize(buffer, length, &width, &height) != 0) {
      RTC_LOG(LS_ERROR) << "LiveVideoSource:onData cannot JPEG dimension";
      return false;
    }
    if (width < 1 || height < 1 || width > kMaxScaledSide || height > kMaxScaledSide) {
      RTC_LOG(LS_ERROR) << "LiveVideoSource:onData JPEG size " << width << "x" << height
                        << " refused";
      return false;
    }
    const int strideUV = (width + 1) / 2;
    const rtc::scoped_refptr<webrtc::I420Buffer> picture =
        webrtc::I420Buffer::Create(width, height, width, strideUV, strideUV);
    const int result = libyuv::ConvertToI420(
        buffer, length, picture->MutableDataY(), picture->StrideY(), picture->MutableDataU(),
        picture->StrideU(), picture->MutableDataV(), picture->StrideV(), 0, 0, width, height,
        width, height, libyuv::kRotate0, libyuv::FOURCC_MJPG);
    if (result < 0) {
      RTC_LOG(LS_ERROR) << "LiveVideoSource:onData decoder error:" << result;
      return false;
    }
    // The RTP timestamp carries the presentation time, so that a paced source paces JPEG too.
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(picture)
                                   .set_rotation(webrtc::kVideoRotation_0)
                                   .set_timestamp_ms(ts)
                                   .set_timestamp_rtp(static_cast<uint32_t>(ts))
                                   .set_id(static_cast<uint16_t>(ts))
                                   .build();
    m_decoder.Decoded(frame);
    return true;
  }

  // Declaration order is destruction order in reverse: the client goes before its environment,
  // and both before the decoder of the base.
  char m_stop = 0;
  Environment m_env;
  std::optional<T> m_connection;
  std::thread m_capturethread;
  std::vector<uint8_t> m_cfg;
  std::map<std::string, std::string> m_codec;
  uint64_t m_prevTimestamp = 0;
  // Whether the current session has brought a key frame yet.
  bool m_keyFrameSeen = false;
};
