#pragma once

// Makes OpenSSL's random numbers (handshake randoms, ephemeral keys,
// signature nonces, cookies) a function of the fuzz input, so that an input
// replays the same handshake: call SeedOpenSslRandom with the input before
// each run. Never use outside fuzz targets: the numbers are predictable.
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

void SeedOpenSslRandom(std::span<const uint8_t> input);

}  // namespace fuzz
