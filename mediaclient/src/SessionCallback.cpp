/*
 * For H.264 and H.265 buffers of at least 5 bytes, writes a four-octet start code at the front and
 * returns its length as the prefix size. Any other type, or a null type, gets 0.
 */
#include "SessionCallback.h"

#include <cstring>

ssize_t SessionCallback::onNewBuffer(const char* /*id*/, const char* mime, unsigned char* buffer,
                                     ssize_t size) {
  static constexpr unsigned char kStartCode[] = {0x00, 0x00, 0x00, 0x01};
  if (mime == nullptr || size < 5) return 0;
  if (std::strcmp(mime, "video/H264") != 0 && std::strcmp(mime, "video/H265") != 0) return 0;
  std::memcpy(buffer, kStartCode, sizeof(kStartCode));
  return sizeof(kStartCode);
}
