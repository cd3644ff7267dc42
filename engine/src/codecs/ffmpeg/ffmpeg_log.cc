/*
 * Installs, once per process, a libavutil log callback that sends FFmpeg's warnings and errors to
 * the verbose log instead of standard error.
 */
#include "codecs/ffmpeg/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

void LogFromFfmpeg(void* /*context*/, int level, const char* format, va_list args) {
  // Higher AV_LOG levels are less severe, so info, verbose and debug messages from FFmpeg are
  // dropped here.
  if (level > AV_LOG_WARNING || !rtc::LogMessage::IsEnabled(rtc::LS_VERBOSE)) return;
  char text[512];
  // Messages longer than 511 characters are cut short.
  std::vsnprintf(text, sizeof(text), format, args);
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  RTC_LOG(LS_VERBOSE) << "FFmpeg: " << line;
}

}  // namespace

void RouteFfmpegLogsOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogFromFfmpeg); });
}

}  // namespace webrtc::internal
