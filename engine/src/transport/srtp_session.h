#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/srtp_keying_material.h"

struct srtp_ctx_t_;

namespace webrtc::internal {

// One libsrtp2 session of one direction: outbound sessions protect with the
// local key, inbound ones unprotect with the remote key. Any SSRC is accepted
// (each keeps its own index and replay window). Not thread-safe: one owner
// thread.
class SrtpSession {
 public:
  enum class Direction { kOutbound, kInbound };
  // Room a protected packet needs beyond its plain size (auth tag, SRTCP
  // index).
  static constexpr size_t kMaxOverhead = 16 + 4 + 16;

  static std::unique_ptr<SrtpSession> Create(const SrtpKeyingMaterial& keys,
                                             Direction direction,
                                             std::string* error);
  ~SrtpSession();

  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // In place; the vector grows by the overhead. False on failure (the packet
  // is then unchanged or must be dropped). Reserve size() + kMaxOverhead to
  // spare the vector a reallocation.
  bool ProtectRtp(std::vector<uint8_t>* packet);
  bool ProtectRtcp(std::vector<uint8_t>* packet);
  // In place; false for a packet that fails authentication or replay checks.
  bool UnprotectRtp(std::vector<uint8_t>* packet);
  bool UnprotectRtcp(std::vector<uint8_t>* packet);

  // The same on packets in buffers of the caller's (a send batch, a receive
  // buffer). Protect: the plain packet of `*length` bytes starts `buffer`,
  // which needs kMaxOverhead bytes of room beyond it; `*length` becomes the
  // protected length. Unprotect: `packet` is the whole protected packet;
  // `*length` becomes the plain length. False as above (and for too little
  // room), `*length` then unchanged.
  bool ProtectRtp(std::span<uint8_t> buffer, size_t* length);
  bool ProtectRtcp(std::span<uint8_t> buffer, size_t* length);
  bool UnprotectRtp(std::span<uint8_t> packet, size_t* length);
  bool UnprotectRtcp(std::span<uint8_t> packet, size_t* length);

 private:
  struct SessionDeleter {
    void operator()(srtp_ctx_t_* session) const;
  };
  enum class PacketKind { kRtp, kRtcp };

  SrtpSession(std::unique_ptr<srtp_ctx_t_, SessionDeleter> session,
              Direction direction);
  bool Protect(std::vector<uint8_t>* packet, PacketKind kind);
  bool Unprotect(std::vector<uint8_t>* packet, PacketKind kind);
  bool Protect(std::span<uint8_t> buffer, size_t* length, PacketKind kind);
  bool Unprotect(std::span<uint8_t> packet, size_t* length, PacketKind kind);

  const std::unique_ptr<srtp_ctx_t_, SessionDeleter> session_;
  const Direction direction_;
};

}  // namespace webrtc::internal
