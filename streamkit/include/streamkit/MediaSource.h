#pragma once

#include "streamkit/Medium.h"

// A medium that produces data.
class MediaSource : public Medium {
 public:
  Boolean isSource() const override { return True; }
  virtual Boolean isFramedSource() const { return False; }
  virtual Boolean isRTPSource() const { return False; }
  // MIME type of the data, e.g. "video/H264"; "application/OCTET-STREAM" when unknown.
  virtual char const* MIMEtype() const;

 protected:
  explicit MediaSource(UsageEnvironment& env) : Medium(env) {}
};
