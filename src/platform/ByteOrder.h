/*
 * Integers are assembled and split one byte at a time, so results depend neither on the host's
 * byte order nor on the pointer's alignment. The 64-bit and signed readers are built on the 16-
 * and 32-bit ones, and the writers mirror the readers.
 */
#pragma once
// Reading fixed-width integers out of file bytes. Every reader of a binary
// format takes these instead of writing its own shifts; callers check the
// bounds before they read.
#include <cstdint>
#include <cstring>

namespace lv {

inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// The low word comes first in memory: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (uint64_t(GetLE32(p + 4)) << 32); }
// The cast reinterprets the unsigned value, so bytes FF FF give -1.
inline int16_t GetLES16(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
inline int32_t GetLES32(const uint8_t* p) { return static_cast<int32_t>(GetLE32(p)); }
// memcpy carries the raw bits into the float without breaking aliasing rules.
inline float GetLEF32(const uint8_t* p) {
  const uint32_t Bits = GetLE32(p);
  float F;
  std::memcpy(&F, &Bits, sizeof F);
  return F;
}

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The high word comes first, the reverse of GetLE64.
inline uint64_t GetBE64(const uint8_t* p) { return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4); }

inline void PutLE16(uint8_t* p, uint16_t V) {
  p[0] = static_cast<uint8_t>(V);
  p[1] = static_cast<uint8_t>(V >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t V) {
  PutLE16(p, static_cast<uint16_t>(V));
  PutLE16(p + 2, static_cast<uint16_t>(V >> 16));
}
inline void PutBE32(uint8_t* p, uint32_t V) {
  p[0] = static_cast<uint8_t>(V >> 24);
  p[1] = static_cast<uint8_t>(V >> 16);
  p[2] = static_cast<uint8_t>(V >> 8);
  p[3] = static_cast<uint8_t>(V);
}

}  // namespace lv
