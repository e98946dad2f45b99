// The chunk names and the signature that the PNG reader and writer share.
#pragma once

#include <cstdint>

namespace lv::gldpng {

// Packs four characters into one value, the first character in the top byte.
// ChunkId('a','b','c','d') is 0x61626364, the same as the chunk's type bytes in the file read as a
// big-endian 32-bit number.
constexpr uint32_t ChunkId(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
// Standard chunk types. Case counts: the lowercase first letter of the later names marks an
// ancillary chunk.
inline constexpr uint32_t cnIHDR = ChunkId('I', 'H', 'D', 'R');
inline constexpr uint32_t cnPLTE = ChunkId('P', 'L', 'T', 'E');
inline constexpr uint32_t cnIDAT = ChunkId('I', 'D', 'A', 'T');
inline constexpr uint32_t cnIEND = ChunkId('I', 'E', 'N', 'D');
inline constexpr uint32_t cntRNS = ChunkId('t', 'R', 'N', 'S');
inline constexpr uint32_t cnbKGD = ChunkId('b', 'K', 'G', 'D');
inline constexpr uint32_t cngAMA = ChunkId('g', 'A', 'M', 'A');
inline constexpr uint32_t cnsBIT = ChunkId('s', 'B', 'I', 'T');
inline constexpr uint32_t cnpHYs = ChunkId('p', 'H', 'Y', 's');
inline constexpr uint32_t cntIME = ChunkId('t', 'I', 'M', 'E');
inline constexpr uint32_t cncHRM = ChunkId('c', 'H', 'R', 'M');
inline constexpr uint32_t cngIFg = ChunkId('g', 'I', 'F', 'g');
inline constexpr uint32_t cntEXt = ChunkId('t', 'E', 'X', 't');
inline constexpr uint32_t cntpNG = ChunkId('t', 'p', 'N', 'G');
// Built the same way as the chunk types.
inline constexpr uint32_t PrivateMarker = ChunkId('Z', 'E', 'V', '3');

// The eight bytes that every PNG file starts with, checked before the first chunk.
inline constexpr uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};


}  // namespace lv::gldpng
