/*
 * Builds a peer-connection factory. It checks the media engine and GStreamer, takes ownership of
 * the engine, starts any thread the caller did not provide, and puts all of these into one
 * PeerConnectionContext that the factory and its connections share. GStreamer is initialised and
 * its elements are checked once per process. The elements are then made once on the worker thread,
 * so their loading cost is paid before the first call. The factory's methods build connections,
 * streams, audio sources and tracks on top of that context.
 */
#include "pc/peer_connection_factory.h"

#include <gst/gst.h>

#include <mutex>

#include "pc/audio_track.h"
#include "pc/media_stream.h"
#include "pc/pipeline_path/srtp_library.h"
#include "pc/video_track.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {

PeerConnectionFactoryDependencies::PeerConnectionFactoryDependencies() =
    default;
PeerConnectionFactoryDependencies::PeerConnectionFactoryDependencies(
    PeerConnectionFactoryDependencies&&) = default;
PeerConnectionFactoryDependencies& PeerConnectionFactoryDependencies::operator=(
    PeerConnectionFactoryDependencies&&) = default;
PeerConnectionFactoryDependencies::~PeerConnectionFactoryDependencies() =
    default;

std::unique_ptr<CallFactoryInterface> CreateCallFactory() {
  return std::make_unique<CallFactoryInterface>();
}

// Returns a new reference-counted object with no configuration applied.
rtc::scoped_refptr<AudioProcessing> AudioProcessingBuilder::Create() {
  return rtc::scoped_refptr<AudioProcessing>(
      new rtc::RefCountedObject<AudioProcessing>());
}

rtc::scoped_refptr<PeerConnectionFactoryInterface>
CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies) {
  // Only this library's MediaEngine is accepted, and only with both a video encoder factory and a
  // video decoder factory; any other engine gets a null factory.
  auto* media_engine =
      dynamic_cast<internal::MediaEngine*>(dependencies.media_engine.get());
  if (!media_engine || !media_engine->video_encoder_factory() ||
      !media_engine->video_decoder_factory()) {
    RTC_LOG(LS_ERROR)
        << "A peer-connection factory needs a media engine with video codecs";
    return nullptr;
  }
  // These checks come before ownership is taken, so on any failure the dependencies still own the
  // engine and destroy it.
  if (!internal::InitializeGStreamer())
    return nullptr;
  // Ownership moves from the interface-typed pointer to a typed one without deleting the object;
  // media_engine still points at the same engine.
  dependencies.media_engine.release();
  std::unique_ptr<internal::MediaEngine> engine(media_engine);

  std::unique_ptr<rtc::Thread> owned_signaling;
  std::unique_ptr<rtc::Thread> owned_worker;
  rtc::Thread* signaling = dependencies.signaling_thread;
  rtc::Thread* worker = dependencies.worker_thread;
  // A thread supplied by the caller is used as it is and not owned; only threads started here are
  // owned, and the context takes them through AdoptThreads.
  if (!signaling) {
    owned_signaling = rtc::Thread::Create();
    owned_signaling->SetName("signaling", nullptr);
    owned_signaling->Start();
    signaling = owned_signaling.get();
  }
  if (!worker) {
    owned_worker = rtc::Thread::Create();
    owned_worker->SetName("worker", nullptr);
    owned_worker->Start();
    worker = owned_worker.get();
  }
  rtc::scoped_refptr<internal::PeerConnectionContext> context(
      new rtc::RefCountedObject<internal::PeerConnectionContext>(
          signaling, worker, std::move(engine)));
  context->AdoptThreads(std::move(owned_signaling), std::move(owned_worker));
  // The first call would otherwise load the plug-ins and make the process's
  // DTLS certificate itself.
  worker->PostTask([] { internal::WarmUpGStreamer(); });
  return rtc::scoped_refptr<PeerConnectionFactoryInterface>(
      new rtc::RefCountedObject<internal::PeerConnectionFactory>(context));
}

}  // namespace webrtc

namespace cricket {

std::unique_ptr<MediaEngineInterface> CreateMediaEngine(
    MediaEngineDependencies dependencies) {
  return std::make_unique<webrtc::internal::MediaEngine>(
      std::move(dependencies));
}

}  // namespace cricket

namespace webrtc::internal {

// call_once makes the start-up and the element check happen once per process, even when several
// threads call this at the same time. Later calls return the stored result, so a failure stays a
// failure for the life of the process.
bool InitializeGStreamer() {
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    // When start-up fails, the message is logged, the error is freed and ready stays false.
    if (!gst_init_check(nullptr, nullptr, &error)) {
      RTC_LOG(LS_ERROR) << "GStreamer cannot start: "
                        << (error ? error->message : "");
      if (error)
        g_error_free(error);
      return;
    }
    ready = true;
    // Every missing element is logged, not only the first one, and any missing element makes the
    // result false. The reference that gst_element_factory_find returns is dropped straight away.
    for (const char* name :
         {"webrtcbin", "nicesrc", "dtlssrtpenc", "srtpenc", "sctpenc", "rtpbin",
          "appsrc", "appsink", "rtpvp8pay", "rtpvp8depay", "rtpvp9pay",
          "rtpvp9depay", "rtph264pay", "rtph264depay", "rtpopuspay",
          "rtpopusdepay", "capssetter"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (!factory) {
        RTC_LOG(LS_ERROR) << "GStreamer element missing: " << name;
        ready = false;
      } else {
        gst_object_unref(factory);
      }
    }
  });
  return ready;
}

void WarmUpGStreamer() {
  const int64_t start_ms = rtc::TimeMillis();
  // Making an element loads its plug-in and initialises its class; a DTLS
  // element makes the certificate that every connection of the process uses.
  for (const char* name :
       {"webrtcbin", "rtpbin", "rtpsession", "rtpjitterbuffer", "rtpfunnel",
        "rtprtxsend", "rtprtxreceive", "dtlssrtpenc", "dtlssrtpdec",
        "srtpenc", "srtpdec", "nicesrc", "nicesink", "sctpenc", "sctpdec",
        "appsrc", "appsink", "queue", "capssetter", "rtpvp8pay", "rtpvp9pay",
        "rtph264pay", "rtpopuspay", "rtpvp8depay", "rtpvp9depay",
        "rtph264depay", "rtpopusdepay"}) {
    // ref_sink takes ownership of the new element's floating reference, so the unref that follows
    // destroys the element. An element that cannot be made is skipped without a message.
    if (GstElement* element = gst_element_factory_make(name, nullptr))
      gst_object_unref(gst_object_ref_sink(element));
  }
  RTC_LOG(LS_INFO) << "GStreamer elements ready in "
                   << rtc::TimeMillis() - start_ms << " ms";
  CheckSrtpLibrary();
}

RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>>
PeerConnectionFactory::CreatePeerConnectionOrError(
    const PeerConnectionInterface::RTCConfiguration& configuration,
    PeerConnectionDependencies dependencies) {
  // Of the dependencies, only the observer reaches the connection; their other fields are ignored.
  return PeerConnection::Create(context_, configuration, dependencies.observer);
}

rtc::scoped_refptr<MediaStreamInterface>
PeerConnectionFactory::CreateLocalMediaStream(const std::string& stream_id) {
  return rtc::scoped_refptr<MediaStreamInterface>(
      new rtc::RefCountedObject<MediaStream>(stream_id));
}

rtc::scoped_refptr<AudioSourceInterface>
PeerConnectionFactory::CreateAudioSource(
    const cricket::AudioOptions& /*options*/) {
  // The options are ignored. Every source comes from the context's local audio router, which all
  // connections of this factory share.
  return context_->local_audio()->CreateSource();
}

rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(
    rtc::scoped_refptr<VideoTrackSourceInterface> source,
    std::string_view label) {
  return rtc::scoped_refptr<VideoTrackInterface>(
      new rtc::RefCountedObject<VideoTrack>(std::string(label),
                                            std::move(source)));
}

rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(
    const std::string& label,
    AudioSourceInterface* source) {
  // Wrapping the raw source in a scoped_refptr gives the track a reference of its own to it.
  return rtc::scoped_refptr<AudioTrackInterface>(
      new rtc::RefCountedObject<AudioTrack>(
          label, rtc::scoped_refptr<AudioSourceInterface>(source)));
}

}  // namespace webrtc::internal
