/*
 * Decodes encoded pictures on its own thread and hands decoded frames to a scaler that feeds the
 * registered sinks. Producers queue format and frame records under m_queuemutex with PostFormat
 * and PostFrame. The decoder thread takes them with getFrame, rebuilds the decoder when a format
 * record differs, joins slices that share a timestamp and decodes the result, and Decoded paces
 * and forwards the output. In wait mode producers block while the queue is full; otherwise
 * overflowing frames are dropped up to the next key frame.
 */
#include "VideoDecoder.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "api/video_codecs/sdp_video_format.h"
#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace {

// A four-byte start code placed in front of each parameter-set unit.
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The text after the first occurrence of `key`, up to a blank, ';' or a line end; nullopt when
// the key does not occur.
std::optional<std::string> valueOf(const std::string& sdp, const std::string& key) {
  const size_t position = sdp.find(key);
  if (position == std::string::npos) return std::nullopt;
  const size_t begin = position + key.size();
  // For example, key "a=" in "x a=42;b" yields "42".
  const size_t end = sdp.find_first_of(" ;\r\n", begin);
  return sdp.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<uint8_t> withStartCode(const std::vector<uint8_t>& unit) {
  // The output is the four start-code bytes followed by the unit unchanged, so an empty unit
  // yields just the start code.
  std::vector<uint8_t> bytes(sizeof(kStartCode) + unit.size());
  std::copy(std::begin(kStartCode), std::end(kStartCode), bytes.begin());
  std::copy(unit.begin(), unit.end(), bytes.begin() + sizeof(kStartCode));
  return bytes;
}

}  // namespace

VideoDecoder::VideoDecoder(const std::map<std::string, std::string>& opts,
                           std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory,
                           bool wait)
    : m_scaler(opts), m_factory(videoDecoderFactory), m_wait(wait) {
  start();
}

VideoDecoder::~VideoDecoder() { stop(); }

void VideoDecoder::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                   const rtc::VideoSinkWants& wants) {
  m_scaler.AddOrUpdateSink(sink, wants);
}

void VideoDecoder::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  m_scaler.RemoveSink(sink);
}

void VideoDecoder::start() {
  RTC_LOG(LS_INFO) << "VideoDecoder::start";
  m_stop = false;
  m_decoderthread = std::thread(&VideoDecoder::DecoderThread, this);
}

void VideoDecoder::stop() {
  RTC_LOG(LS_INFO) << "VideoDecoder::stop";
  // The empty record is pushed after m_stop is set, so a thread blocked in getFrame wakes, finds
  // nothing to decode and sees the flag. m_producerReleased also frees a producer blocked in
  // roomFor.
  m_stop = true;
  {
    std::lock_guard<std::mutex> lock(m_queuemutex);
    m_producerReleased = true;
    m_queue.push_back(Frame());
  }
  m_queuecond.notify_all();
  if (m_decoderthread.joinable()) m_decoderthread.join();
}

void VideoDecoder::releaseProducer() {
  {
    std::lock_guard<std::mutex> lock(m_queuemutex);
    // A producer blocked in wait mode then gives up, because roomFor returns false.
    m_producerReleased = true;
  }
  m_queuecond.notify_all();
}

bool VideoDecoder::full(const Frame& record) const {
  // Formats are small and rare: a live source keeps them up to twice the bound. Another slice
  // of a picture already queued adds no picture.
  const size_t factor = record.m_content || m_wait ? 1 : 2;
  const bool newPicture = !record.m_content || !m_queuedTimestamps.count(record.m_timestamp_ms);
  // The record bound applies to every record, while the picture bound applies only to a format or
  // to content with a timestamp not yet queued.
  return (newPicture && m_queuedTimestamps.size() >= factor * kMaxQueuedFrames) ||
         m_queue.size() >= factor * kMaxQueuedRecords;
}

bool VideoDecoder::roomFor(std::unique_lock<std::mutex>& lock, const Frame& record) {
  if (m_wait) {
    // Waits until room appears or the producer is released. A release returns false even when room
    // exists.
    m_queuecond.wait(lock, [&] { return m_producerReleased || !full(record); });
    return !m_producerReleased;
  }
  return !full(record);
}

void VideoDecoder::countDrop() {
  ++m_dropped;
  const auto now = std::chrono::steady_clock::now();
  // Drops are logged at most once a second with the count since the last log, and then the count
  // restarts.
  if (now - m_lastDropLog >= std::chrono::seconds(1)) {
    RTC_LOG(LS_WARNING) << "VideoDecoder queue full: " << m_dropped
                        << " frames dropped up to the next key frame";
    m_dropped = 0;
    m_lastDropLog = now;
  }
}

void VideoDecoder::push(Frame&& frame, std::unique_lock<std::mutex>& lock) {
  // Counts queued content records per timestamp so that full() can tell a new picture from another
  // slice; popFront undoes the count.
  if (frame.m_content) ++m_queuedTimestamps[frame.m_timestamp_ms];
  m_queue.push_back(std::move(frame));
  // Returns with the caller's lock released, and unlocks before notifying so the woken thread need
  // not block on the mutex.
  lock.unlock();
  m_queuecond.notify_all();
}

void VideoDecoder::PostFormat(const std::string& format, int width, int height) {
  Frame record;
  record.m_format = format;
  record.m_width = width;
  record.m_height = height;
  std::unique_lock<std::mutex> lock(m_queuemutex);
  // Beyond the bound the latest format waits for the next key frame.
  if (!roomFor(lock, record)) {
    // In wait mode roomFor fails only after release, so the format is dropped. A live source
    // instead keeps it pending and drops frames until a key frame, which pushes the pending format
    // first.
    if (!m_wait) {
      m_pendingFormat = std::move(record);
      m_dropUntilKey = true;
    }
    return;
  }
  // A format that fits replaces any pending one.
  m_pendingFormat.reset();
  push(std::move(record), lock);
}

bool VideoDecoder::PostFrame(rtc::scoped_refptr<webrtc::EncodedImageBuffer>&& content, int64_t ts,
                             webrtc::VideoFrameType frameType) {
  Frame record;
  record.m_content = std::move(content);
  record.m_timestamp_ms = ts;
  record.m_frameType = frameType;
  std::unique_lock<std::mutex> lock(m_queuemutex);
  const bool key = frameType == webrtc::VideoFrameType::kVideoFrameKey;
  if (m_wait) {
    if (!roomFor(lock, record)) return false;
    push(std::move(record), lock);
    return true;
  }
  // A delta frame after a gap cannot be decoded: skip up to the next key frame.
  if ((m_dropUntilKey && !key) || !roomFor(lock, record)) {
    m_dropUntilKey = true;
    countDrop();
    return false;
  }
  // A key frame that fits ends the drop run. The pending format is queued ahead of it without a
  // room check, so the decoder is reconfigured before that key frame is decoded.
  m_dropUntilKey = false;
  if (m_pendingFormat) {
    m_queue.push_back(std::move(*m_pendingFormat));
    m_pendingFormat.reset();
  }
  push(std::move(record), lock);
  return true;
}

VideoDecoder::Frame VideoDecoder::popFront() {
  Frame frame = std::move(m_queue.front());
  m_queue.pop_front();
  if (frame.m_content) {
    const auto it = m_queuedTimestamps.find(frame.m_timestamp_ms);
    if (it != m_queuedTimestamps.end() && --it->second == 0) m_queuedTimestamps.erase(it);
  }
  return frame;
}

VideoDecoder::Frame VideoDecoder::getFrame() {
  std::unique_lock<std::mutex> lock(m_queuemutex);
  // Blocks until a record is queued; the empty record from stop guarantees a return at shutdown.
  m_queuecond.wait(lock, [this] { return !m_queue.empty(); });
  Frame frame = popFront();
  lock.unlock();
  // A paced producer may be waiting for this room.
  m_queuecond.notify_all();
  return frame;
}

// Only contiguous slices are joined. The first record that has no content or a different timestamp
// ends the gather and stays queued, and so does an empty queue lasting kSliceWait.
void VideoDecoder::gatherPicture(Frame& picture) {
  std::vector<rtc::scoped_refptr<webrtc::EncodedImageBuffer>> slices{picture.m_content};
  size_t size = picture.m_content->size();
  {
    std::unique_lock<std::mutex> lock(m_queuemutex);
    for (;;) {
      if (m_queue.empty() &&
          !m_queuecond.wait_for(lock, kSliceWait, [this] { return !m_queue.empty(); })) {
        break;
      }
      const Frame& next = m_queue.front();
      if (!next.m_content || next.m_timestamp_ms != picture.m_timestamp_ms) break;
      Frame slice = popFront();
      // Any key slice marks the whole picture as a key frame.
      if (slice.m_frameType == webrtc::VideoFrameType::kVideoFrameKey)
        picture.m_frameType = webrtc::VideoFrameType::kVideoFrameKey;
      size += slice.m_content->size();
      slices.push_back(std::move(slice.m_content));
    }
  }
  m_queuecond.notify_all();
  // A single slice keeps its own buffer with no copy.
  if (slices.size() == 1) return;
  rtc::scoped_refptr<webrtc::EncodedImageBuffer> whole = webrtc::EncodedImageBuffer::Create(size);
  size_t offset = 0;
  // Slices are copied in queue order. For example, slices of 100 and 50 bytes give a 150-byte
  // buffer with the second slice at offset 100.
  for (const auto& slice : slices) {
    if (slice->size() > 0) std::memcpy(whole->data() + offset, slice->data(), slice->size());
    offset += slice->size();
  }
  picture.m_content = std::move(whole);
}

void VideoDecoder::DecoderThread() {
  pthread_setname_np(pthread_self(), "video-decoder");
  while (!m_stop) {
    Frame frame = getFrame();
    if (!frame.m_format.empty()) {
      // The decoder is rebuilt only when there is none or when the format, width or height
      // changed. A repeated identical format keeps the existing decoder and its state.
      const bool same = frame.m_format == m_format && frame.m_width == m_width &&
                        frame.m_height == m_height;
      if (!(m_decoder && same)) {
        if (m_decoder) {
          RTC_LOG(LS_INFO) << "format changed => set format from " << m_format << " " << m_width
                           << "x" << m_height << " to " << frame.m_format << " "
                           << frame.m_width << "x" << frame.m_height;
          m_decoder.reset();
        }
        RTC_LOG(LS_INFO) << "VideoDecoder:DecoderThread set format:" << frame.m_format << " "
                         << frame.m_width << "x" << frame.m_height;
        m_format = frame.m_format;
        m_width = frame.m_width;
        m_height = frame.m_height;
        // createDecoder may leave m_decoder null, and decodeFrame then logs and skips pictures
        // until a usable format arrives.
        createDecoder(m_format, m_width, m_height);
        m_formatStartMs = monotonicMs();
        m_firstPictureLogged = false;
      }
    }
    if (frame.m_content) {
      gatherPicture(frame);
      decodeFrame(frame);
    }
  }
}

void VideoDecoder::decodeFrame(const Frame& frame) {
  RTC_LOG(LS_VERBOSE) << "VideoDecoder::DecoderThread size:" << frame.m_content->size()
                      << " ts:" << frame.m_timestamp_ms;
  if (frame.m_content->size() == 0) return;
  webrtc::EncodedImage image;
  image.SetEncodedData(frame.m_content);
  image.SetFrameType(frame.m_frameType);
  image.ntp_time_ms_ = frame.m_timestamp_ms;
  // The RTP timestamp is the millisecond timestamp truncated to 32 bits.
  image.SetRtpTimestamp(static_cast<uint32_t>(frame.m_timestamp_ms));
  if (!m_decoder) {
    RTC_LOG(LS_ERROR) << "VideoDecoder::DecoderThread no decoder";
    return;
  }
  const int32_t result = m_decoder->Decode(image, false, frame.m_timestamp_ms);
  if (result != 0) RTC_LOG(LS_ERROR) << "VideoDecoder::DecoderThread failure:" << result;
}

void VideoDecoder::createDecoder(const std::string& format, int width, int height) {
  // VP9 and H264 get their own codec types, and H265 is created with the generic type. Any other
  // format leaves no decoder.
  webrtc::VideoCodecType codecType = webrtc::kVideoCodecGeneric;
  if (format == "VP9") {
    codecType = webrtc::kVideoCodecVP9;
  } else if (format == "H264") {
    codecType = webrtc::kVideoCodecH264;
  } else if (format != "H265") {
    m_decoder.reset();
  }
  if (format == "VP9" || format == "H264" || format == "H265") {
    m_decoder = m_factory->CreateVideoDecoder(webrtc::SdpVideoFormat(format));
  }
  if (m_decoder) {
    webrtc::VideoDecoder::Settings settings;
    settings.set_max_render_resolution(webrtc::RenderResolution(width, height));
    // Configured with the format's size as the maximum render resolution and one core. This object
    // is registered as the completion callback, so decoded output arrives in Decoded.
    settings.set_number_of_cores(1);
    settings.set_codec_type(codecType);
    m_decoder->Configure(settings);
    m_decoder->RegisterDecodeCompleteCallback(this);
  }
  // The name has its own mutex so decoderName can read it while the decoder thread replaces it.
  std::lock_guard<std::mutex> lock(m_nameMutex);
  m_decoderName = m_decoder ? m_decoder->ImplementationName() : "";
}

size_t VideoDecoder::queuedRecords() const {
  std::lock_guard<std::mutex> lock(m_queuemutex);
  return m_queue.size();
}

std::string VideoDecoder::decoderName() const {
  std::lock_guard<std::mutex> lock(m_nameMutex);
  return m_decoderName;
}

int32_t VideoDecoder::Decoded(webrtc::VideoFrame& frame) {
  const int64_t now = monotonicMs();
  RTC_LOG(LS_VERBOSE) << "VideoDecoder::Decoded size:" << frame.width() * frame.height()
                      << " decode ts:" << frame.ntp_time_ms() << " source ts:" << now;
  // In wait mode the output is paced to the source. For example, frames whose timestamps are 40
  // apart but delivered 10 ms apart sleep 30 ms, and delays outside 1 to 999 ms are ignored.
  // Otherwise, and for the first frame, there is a fixed 5 ms sleep.
  if (m_wait && m_prevts != 0) {
    const int64_t elapsed = now - m_prevts;
    const int64_t step = static_cast<int64_t>(frame.timestamp()) - m_previmagets;
    RTC_LOG(LS_VERBOSE) << "VideoDecoder::Decoded interframe decode:" << elapsed
                        << " source:" << step;
    const int64_t delay = step - elapsed;
    if (delay >= 1 && delay <= 999) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!m_firstPictureLogged && m_formatStartMs != 0) {
    // Where a new source's first picture spends its time (with the RTSP and encoder lines).
    m_firstPictureLogged = true;
    RTC_LOG(LS_INFO) << "VideoDecoder first picture " << frame.width() << "x" << frame.height()
                     << " decoded " << now - m_formatStartMs << " ms after its format";
  }
  m_scaler.OnFrame(frame);
  m_previmagets = frame.timestamp();
  // Taken after the sleep and forwarding, so the next step is measured from when this frame was
  // delivered.
  m_prevts = monotonicMs();
  return 1;
}

std::vector<uint8_t> VideoDecoder::decodeBase64(const std::string& value) {
  // Only the text up to the first blank, ';' or line end is decoded, in strict mode. The result
  // gets the start code even if decoding yields nothing.
  const std::string text = value.substr(0, value.find_first_of(" ;\r\n"));
  std::vector<uint8_t> decoded;
  rtc::Base64::DecodeFromArray(text.data(), text.size(), rtc::Base64::DO_STRICT, &decoded,
                               nullptr);
  return withStartCode(decoded);
}

std::vector<std::vector<uint8_t>> VideoDecoder::getInitFrames(const std::string& codec,
                                                              const char* sdp) {
  const std::string description = sdp ? sdp : "";
  std::vector<std::vector<uint8_t>> frames;
  // H264 takes SPS and PPS from sprop-parameter-sets, and H265 needs all of sprop-vps, sprop-sps
  // and sprop-pps. A missing or undecodable value, or any other codec, yields no frames.
  if (codec == "H264") {
    const std::string key = "sprop-parameter-sets=";
    const std::optional<std::string> sprop = valueOf(description, key);
    if (!sprop) return frames;
    webrtc::H264SpropParameterSets sets;
    if (!sets.DecodeSprop(*sprop)) {
      RTC_LOG(LS_WARNING) << "Cannot decode SPS:" << description.substr(description.find(key));
      return frames;
    }
    frames.push_back(withStartCode(sets.sps_nalu()));
    frames.push_back(withStartCode(sets.pps_nalu()));
  } else if (codec == "H265") {
    const std::optional<std::string> vps = valueOf(description, "sprop-vps=");
    const std::optional<std::string> sps = valueOf(description, "sprop-sps=");
    const std::optional<std::string> pps = valueOf(description, "sprop-pps=");
    if (!vps || !sps || !pps) return frames;
    frames.push_back(decodeBase64(*vps));
    frames.push_back(decodeBase64(*sps));
    frames.push_back(decodeBase64(*pps));
  }
  return frames;
}
