#pragma once

#include <memory>
#include <string>

#include "api/jsep.h"
#include "pc/sdp_document.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// A parsed session description. Candidates may be added on the signaling thread
// while other threads read the text, so the document is guarded.
class JsepSessionDescription final : public SessionDescriptionInterface {
 public:
  JsepSessionDescription(SdpType type, SdpDocument document);

  std::unique_ptr<SessionDescriptionInterface> Clone() const override;
  std::string session_id() const override;
  std::string session_version() const override;
  SdpType GetType() const override { return type_; }
  std::string type() const override { return SdpTypeToString(type_); }
  size_t number_of_mediasections() const override;
  bool AddCandidate(const IceCandidateInterface* candidate) override;
  bool ToString(std::string* out) const override;

  SdpDocument document() const;

 private:
  const SdpType type_;
  mutable Mutex mutex_;
  SdpDocument document_ RTC_GUARDED_BY(mutex_);
};

// A candidate with the mid and index of its media section, and the line it was
// read from.
class JsepIceCandidate final : public IceCandidateInterface {
 public:
  JsepIceCandidate(std::string mid,
                   int mline_index,
                   cricket::Candidate candidate,
                   std::string text)
      : mid_(std::move(mid)),
        mline_index_(mline_index),
        candidate_(std::move(candidate)),
        text_(std::move(text)) {}

  std::string sdp_mid() const override { return mid_; }
  int sdp_mline_index() const override { return mline_index_; }
  const cricket::Candidate& candidate() const override { return candidate_; }
  bool ToString(std::string* out) const override;

 private:
  const std::string mid_;
  const int mline_index_;
  const cricket::Candidate candidate_;
  const std::string text_;  // "candidate:..." as received
};

}  // namespace webrtc::internal
