// Our DTLS transport against the media library's DTLS elements (another
// OpenSSL-based implementation, with an RSA certificate and only the AES-CM
// SRTP profiles): the handshake in both roles, the exported SRTP keys and
// application data both ways.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "transport/dtls_transport.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// What the elements' threads hand to the test thread.
struct Mailbox {
  // Guards the three members below. The appsink callbacks and the key signal write them on the
  // elements' threads, while PumpUntil and the test read them on the test thread.
  std::mutex mutex;
  // Notified after every change, so a PumpUntil waiting on it wakes as soon as there is a
  // datagram, data or keys to act on.
  std::condition_variable changed;
  std::deque<Bytes> datagrams;  // from the elements to our transport
  std::deque<Bytes> data;       // decrypted by the elements
  // Set by the encoder's key signal. The test waits for this as well as our own on_connected, so
  // both sides hold keys before they are compared.
  bool keys_received = false;
};

// Both sink callbacks share this one locked path, and the member pointer picks the queue
// (datagrams or data). Notifying while still holding the lock wakes a waiting pump, which sees the
// new entry once it gets the lock back.
void Post(Mailbox* mailbox, std::deque<Bytes> Mailbox::*queue, Bytes bytes) {
  std::lock_guard<std::mutex> lock(mailbox->mutex);
  (mailbox->*queue).push_back(std::move(bytes));
  mailbox->changed.notify_all();
}

// The bytes are copied out while the buffer is mapped, so the queued copy does not depend on the
// buffer's lifetime. A null sample is reported as end of stream. A buffer that cannot be mapped is
// dropped, yet the call still returns OK.
GstFlowReturn TakeSample(GstAppSink* sink,
                         Mailbox* mailbox,
                         std::deque<Bytes> Mailbox::*queue) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample)
    return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    Post(mailbox, queue, Bytes(map.data, map.data + map.size));
    gst_buffer_unmap(buffer, &map);
  }
  // Releases the sample, which holds the buffer, only after the unmap.
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Sink callback for the encoder's output: the DTLS datagrams our transport must receive.
GstFlowReturn OnDatagram(GstAppSink* sink, gpointer mailbox) {
  return TakeSample(sink, static_cast<Mailbox*>(mailbox), &Mailbox::datagrams);
}

// Sink callback for the decoder's output: application data the elements decrypted from our
// records.
GstFlowReturn OnData(GstAppSink* sink, gpointer mailbox) {
  return TakeSample(sink, static_cast<Mailbox*>(mailbox), &Mailbox::data);
}

// Fired by the encoder once its SRTP keys exist; it only raises the flag, and EncoderKey reads the
// key later from the test thread.
void OnKeyReceived(GstElement* /*encoder*/, gpointer data) {
  auto* mailbox = static_cast<Mailbox*>(data);
  std::lock_guard<std::mutex> lock(mailbox->mutex);
  mailbox->keys_received = true;
  mailbox->changed.notify_all();
}

// The buffer gets its own copy of the bytes, and push_buffer takes over the reference, so nothing
// is unreffed here.
void Push(GstElement* source, std::span<const uint8_t> bytes) {
  GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
  gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Reads the PEM through a memory BIO and hashes it with our own CertificateFingerprint. The
// elements' certificate thus gets the same sha-256 format our transport checks against. The BIO is
// freed right after parsing because the parsed X509 no longer needs it.
std::string PemFingerprint(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Free> certificate(
      PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return CertificateFingerprint(certificate.get(), "sha-256");
}

// The elements' side: a decoder and an encoder of one connection, fed and
// drained through app sources and sinks.
class ElementPeer {
 public:
  // Builds two separate chains in one pipeline: network_in -> dtlsdec -> data_out for what we
  // send, and data_in -> dtlsenc -> network_out for what reaches us. The shared connection-id ties
  // the encoder and decoder to one DTLS connection. If either DTLS element is missing,
  // construction stops with ready_ still false.
  explicit ElementPeer(bool is_client) {
    pipeline_ = gst_pipeline_new(nullptr);
    network_in_ = gst_element_factory_make("appsrc", nullptr);
    decoder_ = gst_element_factory_make("dtlsdec", nullptr);
    data_out_ = gst_element_factory_make("appsink", nullptr);
    data_in_ = gst_element_factory_make("appsrc", nullptr);
    encoder_ = gst_element_factory_make("dtlsenc", nullptr);
    network_out_ = gst_element_factory_make("appsink", nullptr);
    if (!decoder_ || !encoder_)
      return;
    // The process-wide counter gives every peer a fresh id, so the two parameterized runs never
    // land on the same connection.
    const std::string id = "interop-" + std::to_string(++connections_);
    g_object_set(decoder_, "connection-id", id.c_str(), nullptr);
    g_object_set(encoder_, "connection-id", id.c_str(), "is-client",
                 is_client ? TRUE : FALSE, nullptr);
    for (GstElement* source : {network_in_, data_in_}) {
      // Live sources in time format, so each pushed buffer flows on as soon as it is pushed.
      g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    }
    for (GstElement* sink : {data_out_, network_out_})
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    // Each sink gets its own callback table, and both get mailbox_ as user data. There is no
    // destroy notify because mailbox_ belongs to this object.
    GstAppSinkCallbacks datagrams{};
    datagrams.new_sample = OnDatagram;
    gst_app_sink_set_callbacks(GST_APP_SINK(network_out_), &datagrams,
                               &mailbox_, nullptr);
    GstAppSinkCallbacks data{};
    data.new_sample = OnData;
    gst_app_sink_set_callbacks(GST_APP_SINK(data_out_), &data, &mailbox_,
                               nullptr);
    g_signal_connect(encoder_, "on-key-received", G_CALLBACK(OnKeyReceived),
                     &mailbox_);
    gst_bin_add_many(GST_BIN(pipeline_), network_in_, decoder_, data_out_,
                     data_in_, encoder_, network_out_, nullptr);
    // Ready only if both chains linked.
    ready_ = gst_element_link_many(network_in_, decoder_, data_out_, nullptr) &&
             gst_element_link_many(data_in_, encoder_, network_out_, nullptr);
  }

  // Bringing the pipeline to NULL stops its streaming threads before the unref, so callbacks end
  // before mailbox_ goes away with this object.
  ~ElementPeer() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  bool ready() const { return ready_; }
  // True for any result but failure, including an asynchronous change.
  bool Play() {
    return gst_element_set_state(pipeline_, GST_STATE_PLAYING) !=
           GST_STATE_CHANGE_FAILURE;
  }
  // The decoder exposes its certificate as PEM; the result is empty when the property is unset.
  std::string Fingerprint() const {
    gchar* pem = nullptr;
    g_object_get(decoder_, "pem", &pem, nullptr);
    const std::string fingerprint = pem ? PemFingerprint(pem) : "";
    g_free(pem);
    return fingerprint;
  }
  // The property hands back a buffer reference that the caller owns, hence the unref after
  // copying. The copy is compared byte for byte with our remote_key_and_salt.
  Bytes EncoderKey() const {
    GstBuffer* key = nullptr;
    g_object_get(encoder_, "encoder-key", &key, nullptr);
    Bytes bytes;
    GstMapInfo map;
    if (key && gst_buffer_map(key, &map, GST_MAP_READ)) {
      bytes.assign(map.data, map.data + map.size);
      gst_buffer_unmap(key, &map);
    }
    if (key)
      gst_buffer_unref(key);
    return bytes;
  }
  // A datagram from our transport goes into the decoder.
  void Receive(std::span<const uint8_t> datagram) {
    Push(network_in_, datagram);
  }
  // Plaintext goes into the encoder, which turns it into datagrams on network_out_.
  void Send(const Bytes& data) { Push(data_in_, data); }
  Mailbox& mailbox() { return mailbox_; }

 private:
  // Counts every peer made in the process; it feeds the connection ids.
  static inline int connections_ = 0;
  Mailbox mailbox_;
  GstElement* pipeline_ = nullptr;
  GstElement* network_in_ = nullptr;
  GstElement* decoder_ = nullptr;
  GstElement* data_out_ = nullptr;
  GstElement* data_in_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* network_out_ = nullptr;
  bool ready_ = false;
};

// The parameter is our transport's role; the elements take the opposite one.
class DtlsInteropTest : public ::testing::TestWithParam<DtlsRole> {
 protected:
  void SetUp() override {
    // Skips the test where the DTLS elements are not installed. The factory found for the check is
    // released right away.
    gst_init(nullptr, nullptr);
    GstElementFactory* factory = gst_element_factory_find("dtlsenc");
    if (!factory)
      GTEST_SKIP() << "no DTLS elements";
    gst_object_unref(factory);
  }

  // Feeds our transport what the elements sent until `done` holds (checked
  // under the mailbox's lock) or a generous deadline passes.
  template <typename Done>
  bool PumpUntil(ElementPeer& peer, DtlsTransport& transport, Done done) {
    // The mailbox lock is held for the whole loop except around calls into the transport. Those
    // calls run our callbacks, and the element threads must be able to post meanwhile.
    Mailbox& mailbox = peer.mailbox();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> lock(mailbox.mutex);
    // `done` runs under the lock, so it may read mailbox fields directly.
    while (!done()) {
      // Pending datagrams go first: each is handed over before the timer is looked at again.
      if (!mailbox.datagrams.empty()) {
        Bytes datagram = std::move(mailbox.datagrams.front());
        mailbox.datagrams.pop_front();
        lock.unlock();
        transport.HandleDatagram(datagram, NowMs());
        lock.lock();
        continue;
      }
      // Fires our retransmission timer once its due time on the steady clock has passed.
      if (const auto at = transport.NextTimeoutMs(); at && *at <= NowMs()) {
        lock.unlock();
        transport.OnTimeout(NowMs());
        lock.lock();
        continue;
      }
      // Waits for a post, or for at most 50 ms so the timer gets rechecked. It gives up only after
      // a timed-out wait past the deadline, and then returns done() itself, so a condition met at
      // the last moment still passes.
      if (mailbox.changed.wait_until(lock, std::min(deadline, WakeUp())) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        return done();
      }
    }
    return true;
  }

  // Milliseconds of the steady clock, the one clock given to Start, HandleDatagram and OnTimeout
  // and compared with NextTimeoutMs.
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Our retransmission timer runs on this thread: look at it now and then.
  static std::chrono::steady_clock::time_point WakeUp() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  }
};

TEST_P(DtlsInteropTest, ConnectsAndAgreesOnKeysAndData) {
  const DtlsRole our_role = GetParam();
  // The elements are the client exactly when we are the server.
  ElementPeer peer(/*is_client=*/our_role == DtlsRole::kServer);
  ASSERT_TRUE(peer.ready());
  const auto certificate = DtlsCertificate::Generate();
  ASSERT_TRUE(certificate);

  std::optional<SrtpKeyingMaterial> keys;
  std::vector<std::string> failures;
  std::vector<Bytes> received;
  DtlsTransport::Callbacks callbacks;
  // Our datagrams go straight into the elements' decoder.
  callbacks.send = [&peer](std::span<const uint8_t> datagram) {
    peer.Receive(datagram);
  };
  callbacks.on_connected = [&keys](const SrtpKeyingMaterial& k) { keys = k; };
  callbacks.on_application_data = [&received](std::span<const uint8_t> data) {
    received.emplace_back(data.begin(), data.end());
  };
  callbacks.on_failed = [&failures](const std::string& reason) {
    failures.push_back(reason);
  };
  std::string error;
  // Pins the elements' certificate by its sha-256 fingerprint. The transport is declared after the
  // locals its callbacks capture, so it is destroyed before them.
  auto transport =
      DtlsTransport::Create(certificate, our_role, "sha-256",
                            peer.Fingerprint(), std::move(callbacks), &error);
  ASSERT_TRUE(transport) << error;

  // The pipeline plays before our Start, so the elements are running when our first flight reaches
  // them.
  ASSERT_TRUE(peer.Play());
  transport->Start(NowMs());
  Mailbox& mailbox = peer.mailbox();
  // Done when both sides hold keys, or as soon as ours reports a failure.
  ASSERT_TRUE(PumpUntil(peer, *transport, [&] {
    return (keys && mailbox.keys_received) || !failures.empty();
  }));
  // Comparing with an empty vector prints any failure reasons.
  ASSERT_EQ(failures, std::vector<std::string>());
  ASSERT_TRUE(keys);
  // The elements offer only the AES-CM profiles.
  EXPECT_EQ(keys->profile, SrtpProfile::kAes128CmSha1_80);
  EXPECT_EQ(peer.EncoderKey(), keys->remote_key_and_salt)
      << "the peer protects with what we unprotect with";

  // The peer encrypts this through dtlsenc. Pumping hands the resulting datagrams to our
  // transport, which reports the plaintext through on_application_data.
  const Bytes to_us = {'t', 'o', ' ', 'u', 's'};
  peer.Send(to_us);
  EXPECT_TRUE(PumpUntil(peer, *transport, [&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<Bytes>{to_us});

  const Bytes to_peer = {'t', 'o', ' ', 'p', 'e', 'e', 'r'};
  // Our record reaches the decoder at once through the send callback, so the pump only waits for
  // the decoder's output.
  EXPECT_TRUE(transport->SendApplicationData(to_peer));
  EXPECT_TRUE(
      PumpUntil(peer, *transport, [&] { return !mailbox.data.empty(); }));
  // The data queue is written by an element thread, so it is read under the lock.
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  EXPECT_EQ(mailbox.data, std::deque<Bytes>{to_peer});
}

INSTANTIATE_TEST_SUITE_P(OurRole,
                         DtlsInteropTest,
                         ::testing::Values(DtlsRole::kServer,
                                           DtlsRole::kClient),
                         [](const ::testing::TestParamInfo<DtlsRole>& role) {
                           // Names each instance after our role.
                           return std::string(DtlsRoleName(role.param));
                         });

}  // namespace
}  // namespace webrtc::internal
