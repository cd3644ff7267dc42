#pragma once

// RTSP/1.0 messages (RFC 2326 section 6 and 7) as they arrive on the client's connection:
//
//   Status-Line  = RTSP-Version SP Status-Code SP Reason-Phrase CRLF
//   Request-Line = Method SP Request-URI SP RTSP-Version CRLF
//   *(message-header CRLF) CRLF [ message-body of Content-Length bytes ]
//
// HTTP/1.x status lines are read the same way (the answer to the tunnelling GET). Lines may end
// in CRLF or a bare LF; header lines that start with a blank continue the previous header.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace streamkit::rtsp {

inline constexpr size_t kMaxStartLine = 4096;
inline constexpr size_t kMaxMethod = 64;
inline constexpr size_t kMaxHeaderCount = 64;
inline constexpr size_t kMaxHead = 64 * 1024;
inline constexpr size_t kMaxBody = 1024 * 1024;

struct Message {
  bool isResponse = true;
  std::string version;  // "RTSP/1.0", "HTTP/1.0" ...
  int statusCode = 0;   // responses
  std::string reason;   // responses
  std::string method;   // requests
  std::string uri;      // requests
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (names compare without case).
  std::optional<std::string_view> header(std::string_view name) const;
  std::vector<std::string_view> allHeaders(std::string_view name) const;
};

enum class ParseStatus { kDone, kNeedMore, kMalformed };

struct ParseResult {
  ParseStatus status = ParseStatus::kNeedMore;
  size_t consumed = 0;  // bytes of the input that made up the message (kDone only)
  std::string error;    // why the input is malformed
};

// Parses one message from the start of `input`; never reads beyond it.
ParseResult parseMessage(std::string_view input, Message& out);

// Writes a message back out (CRLF line ends; Content-Length as carried in its headers).
std::string serializeMessage(const Message& message);

}  // namespace streamkit::rtsp
