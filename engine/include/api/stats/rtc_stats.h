#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace webrtc {

// One named value of a statistics object.
class RTCStatsMemberInterface {
 public:
  virtual ~RTCStatsMemberInterface() = default;
  virtual const char* name() const = 0;
  virtual bool is_defined() const = 0;
  virtual std::string ValueToString() const = 0;
};

// A statistics object (W3C webrtc-stats): an id, a type, a time and its
// members.
class RTCStats {
 public:
  RTCStats(std::string id, std::string type, int64_t timestamp_us);
  RTCStats(const RTCStats& other);
  RTCStats& operator=(const RTCStats&) = delete;
  virtual ~RTCStats();

  const std::string& id() const { return id_; }
  const char* type() const { return type_.c_str(); }
  int64_t timestamp_us() const { return timestamp_us_; }
  std::vector<const RTCStatsMemberInterface*> Members() const;

  // Adds or replaces a member given as text.
  void SetMember(const std::string& name, std::string value);

 private:
  class Member;
  std::string id_;
  std::string type_;
  int64_t timestamp_us_;
  std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace webrtc
