#pragma once

#include <map>
#include <memory>
#include <string>

#include "livevideosource.h"

// Plays the video of a Matroska file (file:// URL) once, paced by its timestamps; at the end of
// the file its event loop stops.
class FileVideoCapturer : public LiveVideoSource<MKVClient> {
 public:
  FileVideoCapturer(const std::string& uri, const std::map<std::string, std::string>& opts,
                    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory);
  ~FileVideoCapturer() override;
};
