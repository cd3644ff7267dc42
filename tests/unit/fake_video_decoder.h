#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"

// A codec decoder factory that records what reaches its decoders and answers each frame with a
// small picture. Decoding can be held back (a closed gate) to fill the queue in front of it.
class FakeVideoDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  struct Decoded {
    std::vector<uint8_t> bytes;
    webrtc::VideoFrameType type;
    uint32_t rtpTimestamp;
  };
  struct Created {
    std::string format;
    int width;
    int height;
  };

  explicit FakeVideoDecoderFactory(std::string implementationName = "fake")
      : m_name(std::move(implementationName)) {}

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }

  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override {
    return std::make_unique<Decoder>(*this, format.name);
  }

  // Waits until `predicate` holds over the records (with the lock held), or the time-out.
  template <class Predicate>
  bool waitFor(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return predicate(); });
  }

  void setGate(bool open) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_gateOpen = open;
    }
    m_changed.notify_all();
  }

  // The decoded images with the parts of one picture (the same RTP timestamp, one after the
  // other) joined: a picture whose slices come apart in time may reach the decoder in parts.
  // Same locking as `decoded`.
  std::vector<Decoded> pictures() const {
    std::vector<Decoded> joined;
    for (const Decoded& image : decoded) {
      if (!joined.empty() && joined.back().rtpTimestamp == image.rtpTimestamp) {
        joined.back().bytes.insert(joined.back().bytes.end(), image.bytes.begin(), image.bytes.end());
        if (image.type == webrtc::VideoFrameType::kVideoFrameKey) joined.back().type = image.type;
      } else {
        joined.push_back(image);
      }
    }
    return joined;
  }

  // Guarded by the mutex of waitFor; read them inside its predicate or after the decoder stopped.
  std::vector<Decoded> decoded;
  std::vector<Created> created;
  size_t entered = 0;  // Decode calls begun, the one held at the gate included

 private:
  class Decoder : public webrtc::VideoDecoder {
   public:
    Decoder(FakeVideoDecoderFactory& factory, std::string format)
        : m_factory(factory), m_format(std::move(format)) {}
    bool Configure(const Settings& settings) override {
      std::lock_guard<std::mutex> lock(m_factory.m_mutex);
      m_factory.created.push_back({m_format, settings.max_render_resolution().Width(),
                                   settings.max_render_resolution().Height()});
      m_factory.m_changed.notify_all();
      return true;
    }
    int32_t Decode(const webrtc::EncodedImage& image, bool, int64_t) override {
      {
        std::unique_lock<std::mutex> lock(m_factory.m_mutex);
        ++m_factory.entered;
        m_factory.m_changed.notify_all();
        m_factory.m_changed.wait(lock, [this] { return m_factory.m_gateOpen; });
        m_factory.decoded.push_back({std::vector<uint8_t>(image.data(), image.data() + image.size()),
                                     image.FrameType(), image.RtpTimestamp()});
        m_factory.m_changed.notify_all();
      }
      if (m_callback) {
        webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                       .set_video_frame_buffer(webrtc::I420Buffer::Create(16, 8))
                                       .set_timestamp_rtp(image.RtpTimestamp())
                                       .build();
        m_callback->Decoded(frame, std::nullopt, std::nullopt);
      }
      return 0;
    }
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override {
      m_callback = callback;
      return 0;
    }
    int32_t Release() override { return 0; }
    const char* ImplementationName() const override { return m_factory.m_name.c_str(); }

   private:
    FakeVideoDecoderFactory& m_factory;
    std::string m_format;
    webrtc::DecodedImageCallback* m_callback = nullptr;
  };

  const std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_gateOpen = true;
};

// A sink that keeps the frames it receives.
class RecordingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
    m_changed.notify_all();
  }
  bool waitForFrames(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
  }
  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<webrtc::VideoFrame> m_frames;
};
