#pragma once

namespace webrtc::test {

// AddressSanitizer keeps freed memory in quarantine, so a process's resident size says nothing
// about leaks there. g++ defines the macro; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// ThreadSanitizer follows at most 64 locks held at once by one thread: more
// ends the process. Code it cannot see into (GStreamer's plug-ins) may hold
// more, one per stream or channel.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace webrtc::test
