/*
 * Answers STUN Binding requests arriving on one UDP socket with the address they came from.
 * OnPacket parses each datagram and drops anything unparsable or not a request; every other
 * request method gets an error 600. Both paths end in SendResponse, which writes the message
 * without integrity or fingerprint. The constructor registers a callback holding this and the
 * destructor removes it, so the socket must outlive the server.
 */
#include "p2p/base/stun_server.h"

#include "p2p/base/stun_message.h"
#include "rtc_base/logging.h"

namespace cricket {

using internal::StunMessage;

StunServer::StunServer(rtc::AsyncUDPSocket* socket) : socket_(socket) {
  socket_->RegisterReceivedPacketCallback(
      [this](rtc::AsyncPacketSocket* s, std::span<const uint8_t> payload,
             const rtc::SocketAddress& from) { OnPacket(s, payload, from); });
}

StunServer::~StunServer() {
  socket_->DeregisterReceivedPacketCallback();
}

void StunServer::OnPacket(rtc::AsyncPacketSocket* /*socket*/,
                          std::span<const uint8_t> payload,
                          const rtc::SocketAddress& from) {
  internal::StunParseResult parsed = internal::ParseStunMessage(payload);
  // Parse failures are logged only at verbose level before the datagram is dropped.
  if (!parsed.message) {
    RTC_LOG(LS_VERBOSE) << "Dropped datagram from " << from.ToString() << ": "
                        << parsed.error;
    return;
  }
  const StunMessage& message = *parsed.message;
  // Indications and responses are never answered: answering them would let two
  // servers (or a forged source address) bounce error responses back and forth.
  if (message.message_class() != internal::kStunRequest)
    return;
  if (message.type() == internal::STUN_BINDING_REQUEST) {
    OnBindingRequest(message, from);
  } else {
    SendErrorResponse(message, from, internal::STUN_ERROR_GLOBAL_FAILURE);
  }
}

void StunServer::OnBindingRequest(const StunMessage& request,
                                  const rtc::SocketAddress& from) {
  // Reuses the request's 16 id bytes, cookie included, so the client can match the response and
  // the XOR masking uses the same id.
  StunMessage response(internal::STUN_BINDING_RESPONSE,
                       request.transaction_id());
  // RFC 3489 clients know only MAPPED-ADDRESS.
  response.AddAddress(request.IsLegacy()
                          ? internal::STUN_ATTR_MAPPED_ADDRESS
                          : internal::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      from);
  SendResponse(response, from);
}

void StunServer::SendErrorResponse(const StunMessage& request,
                                   const rtc::SocketAddress& from,
                                   int code) {
  // Keeps the request's method with the error class: an Allocate request (method 0x003) gets type
  // 0x0113.
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunError),
      request.transaction_id());
  response.AddErrorCode(code, internal::StunErrorReason(code));
  SendResponse(response, from);
}

void StunServer::SendResponse(const StunMessage& response,
                              const rtc::SocketAddress& to) {
  const std::vector<uint8_t> bytes = response.Write();
  // A failed send is only logged and is not retried.
  if (socket_->SendTo(bytes.data(), bytes.size(), to, rtc::PacketOptions()) <
      0) {
    RTC_LOG(LS_ERROR) << "Failed to send STUN response to " << to.ToString()
                      << ", errno " << socket_->GetError();
  }
}

}  // namespace cricket
