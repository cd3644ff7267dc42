#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "streamkit/Medium.h"

namespace streamkit {
struct RTCPState;
}

// The RTCP side of one subsession as a receiver (RFC 3550 section 6): reads sender reports (they
// map timestamps to the sender's clock), sends receiver reports with an SDES CNAME at randomised
// intervals of about 5 s, and a BYE when closed. Made and owned by MediaSubsession::initiate().
class RTCPInstance : public Medium {
 public:
  Boolean isRTCPInstance() const override { return True; }

  // One compound packet from the network or the RTSP connection.
  void incomingPacket(std::span<const std::uint8_t> packet);
  void setReportsEnabled(Boolean enabled);
  // Sends a receiver report now (also used by tests).
  void sendReport();
  unsigned reportsSent() const;
  // Asks each sender heard so far for a key frame: a receiver report followed by one Picture
  // Loss Indication per sender (RFC 4585). Nothing is sent before a sender is known.
  void sendPictureLossIndication();

 protected:
  friend class MediaSubsession;
  RTCPInstance(UsageEnvironment& env, std::unique_ptr<streamkit::RTCPState> state);
  ~RTCPInstance() override;

 private:
  static void reportTask(void* clientData);
  static void incomingHandler(void* clientData, int mask);
  void scheduleNextReport(bool first);
  void sendCompound(bool withBye);
  bool send(const std::vector<std::uint8_t>& packet);

  std::unique_ptr<streamkit::RTCPState> m_state;
};
