// Byte-string hash of the hash tables: Bob Jenkins' lookup3 "hashlittle".
//
// Kept inside the library (hidden, in its own namespace) so that a daemon
// that brings its own hash_any does not collide with ours; the bucket of a
// key, and so the order of every walk, must match what that hash_any gives
// on a little-endian machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelda::lookup3 {

// hashlittle(key, length, seed); reads exactly length bytes, any alignment.
uint32_t hash_any(const void *key, size_t length, uint32_t seed);

} // namespace kelda::lookup3
