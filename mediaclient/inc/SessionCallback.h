#pragma once

#include <sys/time.h>
#include <sys/types.h>

// How a client reports to its user: each track ("session") is offered, the user chooses the prefix
// written in front of its frames, and receives each frame with its presentation time.
// `id` is the name of the sink that reads the track; it is the same in every call for one track.
// Users never delete through this interface.
class SessionCallback {
 public:
  // True accepts the track. `sdp` holds the SDP lines that describe it.
  virtual bool onNewSession(const char* id, const char* media, const char* codec,
                            const char* sdp) = 0;
  // One frame: `buffer` holds the prefix followed by the frame, `size` counts both. The buffer is
  // valid only during the call. False reports a refusal.
  virtual bool onData(const char* id, unsigned char* buffer, ssize_t size,
                      struct timeval presentationTime) = 0;
  // A new receive buffer: returns the length of the prefix written at its start. The default
  // writes an Annex B start code for "video/H264" and "video/H265".
  virtual ssize_t onNewBuffer(const char* id, const char* mime, unsigned char* buffer,
                              ssize_t size);

 protected:
  ~SessionCallback() = default;
};
