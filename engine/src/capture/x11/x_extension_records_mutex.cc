/*
 * Provides the one process-wide mutex, built on first use.
 */
#include "capture/x11/x_extension_records_mutex.h"

namespace webrtc::internal {

Mutex& XExtensionRecordsMutex() {
  // A function-local static is initialised once, even when first called from several threads.
  static Mutex mutex;
  return mutex;
}

}  // namespace webrtc::internal
