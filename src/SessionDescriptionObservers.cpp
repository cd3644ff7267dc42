/*
 * Observers for creating and then applying a local session description. A created offer or answer
 * is set as the local description, with a second observer that shares the same promise. That
 * promise resolves with the applied description, or with null on either failure.
 */
#include "SessionDescriptionObservers.h"

#include "rtc_base/logging.h"

void PeerConnectionManager::CreateSessionDescriptionObserver::OnSuccess(
    webrtc::SessionDescriptionInterface* desc) {
  // Takes ownership of desc. release() hands it to SetLocalDescription; when the promise is
  // cancelled, it is deleted here instead.
  std::unique_ptr<webrtc::SessionDescriptionInterface> description(desc);
  std::string sdp;
  description->ToString(&sdp);
  RTC_LOG(LS_INFO) << __func__ << " type:" << description->type() << " sdp:" << sdp;
  if (!m_promise->cancelled()) {
    m_pc->SetLocalDescription(
        rtc::make_ref_counted<SetSessionDescriptionObserver>(m_pc, m_promise).get(),
        description.release());
  }
}

void PeerConnectionManager::CreateSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  RTC_LOG(LS_ERROR) << __func__ << " " << error.message();
  m_promise->resolve(nullptr);
}

void PeerConnectionManager::SetSessionDescriptionObserver::OnSuccess() {
  if (m_promise->cancelled()) return;
  // The local description is preferred, and the remote one is reported only when no local one
  // exists.
  const char* side = nullptr;
  const webrtc::SessionDescriptionInterface* desc = m_pc->local_description();
  if (desc != nullptr) {
    side = " Local SDP:";
  } else if ((desc = m_pc->remote_description()) != nullptr) {
    side = " Remote SDP:";
  }
  if (desc == nullptr) return;  // nothing to report: the waiting request times out
  m_promise->resolve(desc);
  std::string sdp;
  desc->ToString(&sdp);
  RTC_LOG(LS_INFO) << __func__ << side << sdp;
}

void PeerConnectionManager::SetSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  RTC_LOG(LS_ERROR) << __func__ << " " << error.message();
  m_promise->resolve(nullptr);
}
