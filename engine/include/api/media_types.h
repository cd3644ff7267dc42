/*
 * Lists the media kinds, with MEDIA_TYPE_UNSUPPORTED for anything else, and a function that names
 * them.
 */
#pragma once

#include <string>

namespace cricket {

enum MediaType {
  MEDIA_TYPE_AUDIO,
  MEDIA_TYPE_VIDEO,
  MEDIA_TYPE_DATA,
  MEDIA_TYPE_UNSUPPORTED
};

const char* MediaTypeToString(MediaType type);

}  // namespace cricket
