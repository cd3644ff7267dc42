#pragma once

namespace rtc {

// Process-wide TLS set-up and clean-up; each called once.
bool InitializeSSL();
bool CleanupSSL();

}  // namespace rtc
