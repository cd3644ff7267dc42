#pragma once

// Session descriptions and ICE candidates as exchanged by signaling (JSEP, RFC
// 8829), and the observers of the asynchronous description operations.

#include <memory>
#include <optional>
#include <string>

#include "api/candidate.h"
#include "api/rtc_error.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

enum class SdpType { kOffer, kPrAnswer, kAnswer, kRollback };

const char* SdpTypeToString(SdpType type);
// "offer", "pranswer", "answer" or "rollback"; nothing for any other text.
std::optional<SdpType> SdpTypeFromString(const std::string& type_str);

struct SdpParseError {
  std::string line;
  std::string description;
};

class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() = default;
  // The media section's identification tag; may be empty.
  virtual std::string sdp_mid() const = 0;
  // Index of the media section, starting at 0.
  virtual int sdp_mline_index() const = 0;
  virtual const cricket::Candidate& candidate() const = 0;
  virtual std::string server_url() const { return std::string(); }
  // "candidate:..." without "a=" and without a line end.
  virtual bool ToString(std::string* out) const = 0;
};

// Parses one candidate line ("candidate:..." or "a=candidate:..."); null when
// it does not parse.
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid,
                                          int sdp_mline_index,
                                          const std::string& sdp,
                                          SdpParseError* error);
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(
    const std::string& sdp_mid,
    int sdp_mline_index,
    const cricket::Candidate& candidate);

class SessionDescriptionInterface {
 public:
  static const char kOffer[];
  static const char kPrAnswer[];
  static const char kAnswer[];
  static const char kRollback[];

  virtual ~SessionDescriptionInterface() = default;

  // An independent copy, taken now.
  virtual std::unique_ptr<SessionDescriptionInterface> Clone() const = 0;
  virtual std::string session_id() const = 0;
  virtual std::string session_version() const = 0;
  virtual SdpType GetType() const = 0;
  virtual std::string type() const = 0;
  virtual size_t number_of_mediasections() const = 0;
  // Adds the candidate to the media section named by its mid (or its index).
  virtual bool AddCandidate(const IceCandidateInterface* candidate) = 0;
  // The SDP text with CRLF line ends.
  virtual bool ToString(std::string* out) const = 0;
};

// Parses an SDP text of the given type ("offer", "pranswer", "answer" or
// "rollback"); null when the type is unknown or the text is not a valid session
// description. A rollback's text is not read. The caller owns the result.
SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error);
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    SdpType type,
    const std::string& sdp,
    SdpParseError* error = nullptr);

// Told once, on the signaling thread, how CreateOffer or CreateAnswer ended.
class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  // The observer takes ownership of the description.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

// Told once, on the signaling thread, how SetLocalDescription or
// SetRemoteDescription ended.
class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

}  // namespace webrtc
