#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "AudioBlockQueue.h"
#include "AudioTrackDescription.h"
#include "Environment.h"
#include "RTSPConnection.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

// An audio source fed by a client of the media client library (an RTSP connection or a Matroska
// file): the audio track that the media library's decoder factory can decode is accepted, its
// frames are decoded on the client's event-loop thread and handed to every sink in 10 ms blocks.
// The loop runs on a thread of its own from Start to destruction; sinks are added and
// removed from the media library's threads. The last reference must not be dropped on the loop
// thread (the destructor joins it).
template <class T>
class LiveAudioSource : public webrtc::Notifier<webrtc::AudioSourceInterface>,
                        public T::Callback {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return true; }

  void AddSink(webrtc::AudioTrackSinkInterface* sink) override {
    RTC_LOG(LS_INFO) << "LiveAudioSource::AddSink ";
    std::lock_guard<std::mutex> lock(m_sink_lock);
    m_sinks.push_back(sink);
  }

  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override {
    RTC_LOG(LS_INFO) << "LiveAudioSource::RemoveSink ";
    std::lock_guard<std::mutex> lock(m_sink_lock);
    m_sinks.remove(sink);
  }

  bool onNewSession(const char* id, const char* media, const char* codec,
                    const char* sdp) override {
    if (std::string(media) != "audio") return false;
    RTC_LOG(LS_INFO) << "LiveAudioSource::onNewSession " << media << "/" << codec << " " << sdp;
    std::string lowerCodec(codec);
    std::transform(lowerCodec.begin(), lowerCodec.end(), lowerCodec.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // The track's own rate and channels; they become the source's only if it is accepted.
    const std::optional<AudioRateAndChannels> fields = readAudioRateAndChannels(sdp, codec);
    if (!fields) {
      RTC_LOG(LS_ERROR) << "LiveAudioSource::onNewSession rate or channels not a number in "
                        << sdp;
      return false;
    }
    const int freq = fields->rate.value_or(m_freq);
    const int channel = fields->channels.value_or(m_channel);
    RTC_LOG(LS_INFO) << "LiveAudioSource::onNewSession codec:" << lowerCodec << " freq:" << freq
                     << " channel:" << channel;

    // The fmtp parameters carry what some decoders need (the AAC "config"); "stereo" follows
    // the channel count.
    webrtc::SdpAudioFormat::Parameters parameters = readFmtpParameters(sdp);
    parameters.erase("stereo");
    if (channel == 2) parameters["stereo"] = "1";
    const webrtc::SdpAudioFormat format(lowerCodec, freq, static_cast<size_t>(channel),
                                        parameters);
    std::unique_ptr<webrtc::AudioDecoder> decoder;
    if (m_factory->IsSupportedDecoder(format)) {
      decoder = m_factory->MakeAudioDecoder(format, std::nullopt);
    }
    if (!decoder) {
      RTC_LOG(LS_ERROR) << "LiveAudioSource::onNewSession not support codec" << sdp;
      return false;
    }
    m_decoder = std::move(decoder);
    // Blocks go out at the rate and channel count the decoder gives, which may differ from the
    // SDP's (G.722 is 16 kHz audio on an 8 kHz clock; an AAC config overrides the rtpmap).
    useDecoderFormat();
    m_codec[id] = codec;
    return true;
  }

  bool onData(const char* id, unsigned char* buffer, ssize_t size,
              struct timeval presentationTime) override {
    if (m_codec.find(id) == m_codec.end()) return false;
    const int64_t ts = static_cast<int64_t>(presentationTime.tv_sec) * 1000 +
                       static_cast<int64_t>(presentationTime.tv_usec) / 1000;
    const int64_t now = rtc::TimeMillis();
    RTC_LOG(LS_VERBOSE) << "LiveAudioSource::onData decode ts:" << now << " source ts:" << ts;
    if (!m_decoder) {
      RTC_LOG(LS_VERBOSE) << "LiveAudioSource::onData error:No Audio decoder";
      return false;
    }
    if (m_wait && m_prevts != 0) {
      const int64_t sourceStep = ts - m_previmagets;
      const int64_t elapsed = now - m_prevts;
      RTC_LOG(LS_VERBOSE) << "LiveAudioSource::onData interframe decode:" << elapsed
                          << " source:" << sourceStep;
      const int delay = paceDelayMs(sourceStep, elapsed);
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }

    decode(buffer, static_cast<size_t>(std::max<ssize_t>(size, 0)));
    deliver();

    m_previmagets = ts;
    m_prevts = rtc::TimeMillis();
    return true;
  }

 protected:
  // Everything the client's first callbacks use exists before the client is built: an SDP
  // client announces its sessions from within its constructor.
  LiveAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                  const std::string& uri, const std::map<std::string, std::string>& opts,
                  bool wait)
      : m_env(m_stop), m_factory(std::move(audioDecoderFactory)), m_wait(wait) {
    if constexpr (std::is_same_v<T, RTSPConnection>) {
      const int verbosity = rtc::LogMessage::GetLogToDebug() < rtc::LS_ERROR ? 1 : 0;
      m_connection.emplace(&m_env, this, uri.c_str(), opts, verbosity);
    } else {
      m_connection.emplace(&m_env, this, uri.c_str());
    }
  }

  ~LiveAudioSource() override {
    m_env.stop();
    if (m_capturethread.joinable()) m_capturethread.join();
  }

  // Runs the client's event loop; called once the most derived source is complete, so that the
  // loop never calls back into a source under construction.
  void Start() {
    m_capturethread = std::thread([this] {
      pthread_setname_np(pthread_self(), "audio-source");
      m_env.mainloop();
    });
  }

 private:
  void useDecoderFormat() {
    const int freq = m_decoder->SampleRateHz();
    const int channel = static_cast<int>(m_decoder->Channels());
    if (freq == m_freq && channel == m_channel) return;
    RTC_LOG(LS_INFO) << "LiveAudioSource decoded audio: freq:" << freq << " channel:" << channel;
    // Samples queued at another rate or channel count would play wrongly; at most one block.
    m_buffer.clear();
    m_freq = freq;
    m_channel = channel;
  }

  void decode(const unsigned char* buffer, size_t size) {
    const int duration = m_decoder->PacketDuration(buffer, size);
    if (duration <= 0) {
      // No area can be sized for it: skipped as a decode failure.
      RTC_LOG(LS_ERROR) << "LiveAudioSource::onData error:Decode Audio failed";
      return;
    }
    const size_t maxDecodedBufferSize =
        static_cast<size_t>(duration) * static_cast<size_t>(m_channel) * sizeof(int16_t);
    std::vector<int16_t> decoded(maxDecodedBufferSize / sizeof(int16_t));
    webrtc::AudioDecoder::SpeechType speechType;
    const int decodedBufferSize = m_decoder->Decode(buffer, size, m_freq, maxDecodedBufferSize,
                                                    decoded.data(), &speechType);
    RTC_LOG(LS_VERBOSE) << "LiveAudioSource::onData size:" << size
                        << " decodedBufferSize:" << decodedBufferSize
                        << " maxDecodedBufferSize: " << maxDecodedBufferSize
                        << " channels: " << m_channel;
    if (decodedBufferSize <= 0) {
      RTC_LOG(LS_ERROR) << "LiveAudioSource::onData error:Decode Audio failed";
      return;
    }
    // A decoder may find its real rate only in the stream (AAC with implicit SBR).
    useDecoderFormat();
    m_buffer.append(decoded.data(),
                    std::min(static_cast<size_t>(decodedBufferSize), decoded.size()));
  }

  // Blocks of 10 ms (slightly less for a rate that 100 does not divide).
  void deliver() {
    const size_t framesPerBlock = static_cast<size_t>(m_freq / 100);
    m_buffer.deliver(framesPerBlock, static_cast<size_t>(m_channel),
                     [this, framesPerBlock](const std::vector<int16_t>& block) {
                       std::lock_guard<std::mutex> lock(m_sink_lock);
                       for (webrtc::AudioTrackSinkInterface* sink : m_sinks) {
                         sink->OnData(block.data(), 16, m_freq, static_cast<size_t>(m_channel),
                                      framesPerBlock);
                       }
                     });
  }

  // Teardown: the destructor stops the loop and joins its thread before any member goes; the
  // client is destroyed before the environment it runs on.
  char m_stop = 0;
  Environment m_env;
  std::thread m_capturethread;
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> m_factory;
  std::unique_ptr<webrtc::AudioDecoder> m_decoder;
  int m_freq = 8000;
  int m_channel = 1;
  AudioBlockQueue m_buffer;
  std::list<webrtc::AudioTrackSinkInterface*> m_sinks;
  std::mutex m_sink_lock;
  std::map<std::string, std::string> m_codec;
  bool m_wait;
  int64_t m_previmagets = 0;
  int64_t m_prevts = 0;
  // Last, so that it goes first: the client is destroyed before the state its callbacks use.
  std::optional<T> m_connection;
};
