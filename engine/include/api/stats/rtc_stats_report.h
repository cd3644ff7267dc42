/*
 * Holds statistics objects keyed by id in an ordered map, so iterating with begin() and end()
 * visits them sorted by id. The iteration yields RTCStats references rather than map pairs. The
 * report owns each object through unique_ptr, is itself reference counted, and carries one
 * timestamp for the whole set.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/stats/rtc_stats.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// A set of statistics objects by id, taken at one time.
class RTCStatsReport : public rtc::RefCountInterface {
 public:
  using StatsMap = std::map<std::string, std::unique_ptr<const RTCStats>>;

  // Wraps the map iterator so a range-for over the report sees const RTCStats, not the pair of id
  // and pointer.
  class ConstIterator {
   public:
    explicit ConstIterator(StatsMap::const_iterator it) : it_(it) {}
    ConstIterator& operator++() {
      ++it_;
      return *this;
    }
    const RTCStats& operator*() const { return *it_->second; }
    const RTCStats* operator->() const { return it_->second.get(); }
    bool operator==(const ConstIterator& other) const {
      return it_ == other.it_;
    }
    bool operator!=(const ConstIterator& other) const {
      return it_ != other.it_;
    }

   private:
    StatsMap::const_iterator it_;
  };

  static rtc::scoped_refptr<RTCStatsReport> Create(int64_t timestamp_us);

  int64_t timestamp_us() const { return timestamp_us_; }
  void AddStats(std::unique_ptr<const RTCStats> stats);
  const RTCStats* Get(const std::string& id) const;
  size_t size() const { return stats_.size(); }

  ConstIterator begin() const { return ConstIterator(stats_.begin()); }
  ConstIterator end() const { return ConstIterator(stats_.end()); }

  // Public alongside Create(), but the protected destructor means an instance cannot live on the
  // stack or be deleted directly.
  explicit RTCStatsReport(int64_t timestamp_us) : timestamp_us_(timestamp_us) {}

 protected:
  ~RTCStatsReport() override = default;

 private:
  int64_t timestamp_us_;
  StatsMap stats_;
};

// Receives a report on the signaling thread.
class RTCStatsCollectorCallback : public rtc::RefCountInterface {
 public:
  virtual void OnStatsDelivered(
      const rtc::scoped_refptr<const RTCStatsReport>& report) = 0;

 protected:
  ~RTCStatsCollectorCallback() override = default;
};

}  // namespace webrtc
