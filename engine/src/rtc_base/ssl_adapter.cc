#include "rtc_base/ssl_adapter.h"

#include <openssl/ssl.h>

namespace rtc {

bool InitializeSSL() { return OPENSSL_init_ssl(0, nullptr) == 1; }

// OpenSSL 1.1 and later free their state at process exit by themselves.
bool CleanupSSL() { return true; }

}  // namespace rtc
