#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VideoScaler.h"
#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"

// Decodes the encoded video of one live source. The source's event-loop thread posts formats
// and encoded frames (one record per NAL unit; the slices of a picture share its timestamp and
// are decoded together) into a bounded queue; the decoder thread (started by the constructor,
// joined by the destructor) creates a codec decoder from the shared factory for each new format
// and feeds it. Decoded pictures are paced (by their timestamps when `wait`, 5 ms each
// otherwise) and handed to the scaler, whose broadcaster carries the sinks of this source.
//
// When the queue is full, a paced (file) source waits for room, so nothing is lost and memory
// stays flat; a live (network) source drops frames up to the next key frame, and the drops are
// counted and logged once a second.
class VideoDecoder : public rtc::VideoSourceInterface<webrtc::VideoFrame>,
                     public webrtc::DecodedImageCallback {
 public:
  // One queue record: a format (m_format set), a frame (m_content set) or the wake-up record
  // of stop() (neither).
  struct Frame {
    rtc::scoped_refptr<webrtc::EncodedImageBuffer> m_content;
    int64_t m_timestamp_ms = 0;
    webrtc::VideoFrameType m_frameType = webrtc::VideoFrameType::kVideoFrameDelta;
    std::string m_format;
    int m_width = 0;
    int m_height = 0;
  };

  // Frames (distinct timestamps: one picture may come as several slices) the queue holds before
  // a producer waits or drops, and a cap on records whatever their timestamps.
  static constexpr size_t kMaxQueuedFrames = 64;
  static constexpr size_t kMaxQueuedRecords = 16 * kMaxQueuedFrames;
  // How long the decoder waits for the next slice of a picture once the queue is empty.
  static constexpr std::chrono::milliseconds kSliceWait{5};

  // Throws what the scaler's option reading throws.
  VideoDecoder(const std::map<std::string, std::string>& opts,
               std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory, bool wait);
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;

  void PostFormat(const std::string& format, int width, int height);
  // False when a live source's frame was dropped (queue full, or waiting for a key frame).
  bool PostFrame(rtc::scoped_refptr<webrtc::EncodedImageBuffer>&& content, int64_t ts,
                 webrtc::VideoFrameType frameType);
  // A producer waiting for room gives up and drops what it posts from now on; for the owner
  // that stops its event loop while the queue is full.
  void releaseProducer();

  // Pacing, then the scaler. Called on the decoder thread, or by a source that decodes itself.
  int32_t Decoded(webrtc::VideoFrame& frame) override;

  // The parameter sets of a session description, each behind a 4-byte start code.
  static std::vector<std::vector<uint8_t>> getInitFrames(const std::string& codec,
                                                         const char* sdp);
  static std::vector<uint8_t> decodeBase64(const std::string& value);

  // Records waiting in the queue (formats and frames).
  size_t queuedRecords() const;

  // ImplementationName of the codec decoder in use; "" before there is one.
  std::string decoderName() const;
  const VideoScaler& scaler() const { return m_scaler; }

 private:
  void start();
  void stop();
  void DecoderThread();
  Frame getFrame();
  // With m_queuemutex held: takes the front record, keeping the timestamp counts.
  Frame popFront();
  // Appends to a picture's first slice the slices of the same picture (same timestamp) that
  // follow it in the queue, or come within kSliceWait: codec decoders take whole pictures, and
  // FFmpeg's decodes a picture given slice by slice as one picture per slice, each concealed.
  void gatherPicture(Frame& picture);
  void createDecoder(const std::string& format, int width, int height);
  void decodeFrame(const Frame& frame);
  // With m_queuemutex held: waits for room (paced source) or tells whether there is room.
  bool roomFor(std::unique_lock<std::mutex>& lock, const Frame& record);
  bool full(const Frame& record) const;
  void countDrop();
  void push(Frame&& frame, std::unique_lock<std::mutex>& lock);

  std::unique_ptr<webrtc::VideoDecoder> m_decoder;
  VideoScaler m_scaler;
  std::unique_ptr<webrtc::VideoDecoderFactory>& m_factory;
  std::string m_format;
  int m_width = 0;
  int m_height = 0;

  std::deque<Frame> m_queue;
  // Guarded by m_queuemutex: how many frame records of each timestamp the queue holds.
  std::map<int64_t, size_t> m_queuedTimestamps;
  mutable std::mutex m_queuemutex;
  std::condition_variable m_queuecond;
  // Guarded by m_queuemutex: the drop state of a live source.
  bool m_producerReleased = false;
  bool m_dropUntilKey = false;
  std::optional<Frame> m_pendingFormat;
  uint64_t m_dropped = 0;
  std::chrono::steady_clock::time_point m_lastDropLog;

  mutable std::mutex m_nameMutex;
  std::string m_decoderName;

  std::thread m_decoderthread;
  std::atomic<bool> m_stop{false};
  const bool m_wait;
  int64_t m_previmagets = 0;
  int64_t m_prevts = 0;
  // Decoder thread (or the JPEG path): when the current format came, and whether its first
  // picture was logged.
  int64_t m_formatStartMs = 0;
  bool m_firstPictureLogged = false;
};
