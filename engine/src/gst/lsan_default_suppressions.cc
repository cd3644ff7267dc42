// LeakSanitizer: GLib allocates a few buffers while it is loaded (its library
// constructor) and never frees them. GLib is built without frame pointers, so
// the usual fast unwinding stops at g_malloc and the allocation can only be
// told by its library. The same holds for the DTLS elements' OpenSSL state:
// now and then a connection closed during its handshake leaves a few of
// GStreamer's OpenSSL objects behind, seen only as allocations in libcrypto.
// Compiled into every program that links the engine (weak: one definition
// wins).
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libcrypto.so\n";
}
