/*
 * Fuzz target that round-trips RTCP receiver reports. Each report in a parsed compound packet is
 * rebuilt with buildReceiverReport and parsed again. The result must hold exactly one receiver
 * report whose blocks match the original in count, SSRC, cumulative loss and highest extended
 * sequence number.
 */
#include <cstdint>
#include <span>

#include "rtcp/RtcpPacket.h"

// Receiver reports that parse serialise again and parse back to the same report blocks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const auto result = streamkit::rtcp::parseCompound(std::span<const std::uint8_t>(data, size));
  const auto* compound = std::get_if<streamkit::rtcp::CompoundPacket>(&result);
  // Input that does not parse as a compound packet is skipped without any check.
  if (compound == nullptr) return 0;
  for (const auto& report : compound->receiverReports) {
    const auto rebuilt =
        streamkit::rtcp::buildReceiverReport(report.ssrc, report.reports, "fuzz", true);
    const auto again = streamkit::rtcp::parseCompound(rebuilt);
    const auto* parsed = std::get_if<streamkit::rtcp::CompoundPacket>(&again);
    if (parsed == nullptr || parsed->receiverReports.size() != 1) __builtin_trap();
    const auto& blocks = parsed->receiverReports[0].reports;
    if (blocks.size() != report.reports.size()) __builtin_trap();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].ssrc != report.reports[i].ssrc ||
          blocks[i].cumulativeLost != report.reports[i].cumulativeLost ||
          blocks[i].highestExtSeq != report.reports[i].highestExtSeq) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
