#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SDPClient.h"

// Records everything an SDP client reports. Accepts the media types listed in `accept`.
class RecordingCallback : public SDPClient::Callback {
 public:
  struct Offer {
    std::string id, media, codec, sdp;
    bool accepted;
  };
  struct Frame {
    std::string id;
    std::vector<std::uint8_t> bytes;  // prefix included
    timeval pts;
  };

  std::vector<std::string> accept = {"video"};
  std::vector<Offer> offers;
  std::vector<Frame> frames;
  std::vector<std::string> newBufferIds;
  std::size_t maxKeptFrames = 2000;

  bool onNewSession(const char* id, const char* media, const char* codec,
                    const char* sdp) override {
    bool accepted = false;
    for (const auto& wanted : accept) accepted = accepted || wanted == media;
    offers.push_back({id, media, codec, sdp, accepted});
    return accepted;
  }
  bool onData(const char* id, unsigned char* buffer, ssize_t size, timeval pts) override {
    if (frames.size() < maxKeptFrames)
      frames.push_back({id, std::vector<std::uint8_t>(buffer, buffer + size), pts});
    return true;
  }
  ssize_t onNewBuffer(const char* id, const char* mime, unsigned char* buffer,
                      ssize_t size) override {
    newBufferIds.push_back(id);
    return SessionCallback::onNewBuffer(id, mime, buffer, size);
  }
};
