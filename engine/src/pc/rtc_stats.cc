/*
 * Implements a stats object whose members are name and value strings, and a report that keys such
 * objects by id. The RTCStats owns its members through unique pointers. SetMember overwrites the
 * value when the name is already present and appends a new member otherwise, so each name appears
 * once and members keep the order in which they were first set. Copying an RTCStats rebuilds every
 * member from its name and its string value.
 */
#include "api/stats/rtc_stats.h"

#include "api/stats/rtc_stats_report.h"

namespace webrtc {

// Every member counts as defined and keeps its value only as text, so ValueToString returns that
// text unchanged.
class RTCStats::Member final : public RTCStatsMemberInterface {
 public:
  Member(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}
  const char* name() const override { return name_.c_str(); }
  bool is_defined() const override { return true; }
  std::string ValueToString() const override { return value_; }
  void set_value(std::string value) { value_ = std::move(value); }

 private:
  const std::string name_;
  std::string value_;
};

RTCStats::RTCStats(std::string id, std::string type, int64_t timestamp_us)
    : id_(std::move(id)), type_(std::move(type)), timestamp_us_(timestamp_us) {}

RTCStats::RTCStats(const RTCStats& other)
    : id_(other.id_), type_(other.type_), timestamp_us_(other.timestamp_us_) {
  // Members are held by unique_ptr, so the copy builds fresh Member objects instead of sharing the
  // originals.
  for (const auto& member : other.members_) {
    members_.push_back(
        std::make_unique<Member>(member->name(), member->ValueToString()));
  }
}

RTCStats::~RTCStats() = default;

// Returns non-owning pointers. Appending moves only the unique_ptrs, so each pointer stays valid
// for as long as this RTCStats lives.
std::vector<const RTCStatsMemberInterface*> RTCStats::Members() const {
  std::vector<const RTCStatsMemberInterface*> members;
  for (const auto& member : members_)
    members.push_back(member.get());
  return members;
}

// Finds the name by linear search. Setting "bytes" twice leaves a single member that holds the
// second value.
void RTCStats::SetMember(const std::string& name, std::string value) {
  for (auto& member : members_) {
    if (name == member->name()) {
      member->set_value(std::move(value));
      return;
    }
  }
  members_.push_back(std::make_unique<Member>(name, std::move(value)));
}

rtc::scoped_refptr<RTCStatsReport> RTCStatsReport::Create(
    int64_t timestamp_us) {
  return rtc::scoped_refptr<RTCStatsReport>(
      new rtc::RefCountedObject<RTCStatsReport>(timestamp_us));
}

void RTCStatsReport::AddStats(std::unique_ptr<const RTCStats> stats) {
  // The id is copied out first because stats is moved from on the next line.
  const std::string id = stats->id();
  // If the report already holds a stats object with this id, the new one replaces it and the old
  // one is destroyed.
  stats_[id] = std::move(stats);
}

const RTCStats* RTCStatsReport::Get(const std::string& id) const {
  auto it = stats_.find(id);
  // An unknown id yields nullptr.
  return it == stats_.end() ? nullptr : it->second.get();
}

}  // namespace webrtc
