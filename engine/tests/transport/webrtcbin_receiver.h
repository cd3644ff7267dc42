#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace webrtc::test {

// A receive-only peer for tests: GStreamer's webrtcbin with one recvonly VP8
// transceiver (and a data channel when asked) that decodes what arrives and
// counts it. It makes the offer; the test answers it.
class WebRtcBinReceiver {
 public:
  struct Options {
    bool data_channel = false;  // offers "from-receiver"
  };
  explicit WebRtcBinReceiver(Options options);
  ~WebRtcBinReceiver();
  WebRtcBinReceiver(const WebRtcBinReceiver&) = delete;
  WebRtcBinReceiver& operator=(const WebRtcBinReceiver&) = delete;

  // The offer's SDP text, or empty on failure.
  std::string CreateOffer();
  bool SetAnswer(const std::string& sdp);

  // Asks the sender for a key frame, as a decoder does after a loss (PLI).
  void RequestKeyFrame();
  // Text on the receiver's own channel (once it is open).
  void SendText(const std::string& text);

  struct Observed {
    bool ice_connected = false;
    bool connected = false;  // DTLS too
    int frames_decoded = 0;
    int byes = 0;
    bool channel_open = false;       // our "from-receiver"
    std::vector<std::string> texts;  // on any channel
    std::string remote_channel_label;
  };
  // Waits until `done` holds for what was observed (or the time-out).
  bool WaitFor(const std::function<bool(const Observed&)>& done,
               std::chrono::seconds timeout = std::chrono::seconds(30));
  Observed observed();

 private:
  static void OnPadAdded(GstElement* webrtcbin, GstPad* pad, gpointer self);
  static void OnDecodedFrame(GstElement* sink,
                             GstBuffer* buffer,
                             GstPad* pad,
                             gpointer self);
  static void OnStateChanged(GObject* webrtcbin, GParamSpec*, gpointer self);
  static void OnDataChannel(GstElement* webrtcbin,
                            GObject* channel,
                            gpointer self);
  static void OnChannelText(GObject* channel, gchar* text, gpointer self);
  static void OnChannelOpen(GObject* channel, GParamSpec*, gpointer self);
  static void OnBye(GstElement* rtpbin,
                    guint session,
                    guint ssrc,
                    gpointer self);
  static void OnElementAdded(GstBin* bin, GstElement* element, gpointer self);
  template <typename F>
  void Update(F&& change) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      change(observed_);
    }
    changed_.notify_all();
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtcbin_ = nullptr;
  GObject* channel_ = nullptr;
  GstElement* decoder_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  Observed observed_;
};

// VP8 frames from GStreamer's test source and libvpx encoder, pulled one by
// one: 320x240 at 30 frames a second, a key frame only when asked.
class Vp8TestEncoder {
 public:
  Vp8TestEncoder();
  ~Vp8TestEncoder();
  Vp8TestEncoder(const Vp8TestEncoder&) = delete;
  Vp8TestEncoder& operator=(const Vp8TestEncoder&) = delete;

  struct Frame {
    std::vector<uint8_t> data;
    bool key_frame = false;
    uint32_t rtp_timestamp = 0;  // 90 kHz
  };
  // Blocks for the next frame; false at the end of the stream.
  bool Next(Frame* frame);
  void ForceKeyFrame();

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstElement* encoder_ = nullptr;
};

}  // namespace webrtc::test
