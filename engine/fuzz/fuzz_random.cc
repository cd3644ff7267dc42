#include "fuzz_random.h"

// The replaceable random method is the only way to feed OpenSSL's random
// numbers from outside; it is deprecated but still honoured.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <mutex>

namespace fuzz {
namespace {

std::mutex mutex;
uint64_t state = 0;

// splitmix64: a small generator whose whole state is one number.
uint64_t Next() {
  state += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int Bytes(unsigned char* out, int count) {
  const std::lock_guard<std::mutex> lock(mutex);
  uint64_t word = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 8 == 0)
      word = Next();
    out[i] = static_cast<unsigned char>(word >> (8 * (i % 8)));
  }
  return 1;
}

int Seed(const void*, int) { return 1; }
int Add(const void*, int, double) { return 1; }
int Status() { return 1; }

const RAND_METHOD kMethod = {Seed, Bytes, nullptr, Add, Bytes, Status};

}  // namespace

void SeedOpenSslRandom(std::span<const uint8_t> input) {
  static const bool installed = RAND_set_rand_method(&kMethod) == 1;
  (void)installed;
  // FNV-1a of the input.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const uint8_t byte : input)
    hash = (hash ^ byte) * 0x100000001b3ULL;
  const std::lock_guard<std::mutex> lock(mutex);
  state = hash;
}

}  // namespace fuzz
