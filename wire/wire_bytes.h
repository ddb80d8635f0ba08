// Little-endian integers and single-precision numbers as the report format writes
// them, whatever the byte order of the machine.
#pragma once
#include <cstdint>
#include <cstring>

inline void PutWireU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutWireU64(std::uint8_t* at, std::uint64_t value) {
  PutWireU32(at, static_cast<std::uint32_t>(value));
  PutWireU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}
inline void PutWireF32(std::uint8_t* at, float value) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  PutWireU32(at, bits);
}

inline std::uint32_t WireU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline std::uint64_t WireU64(const std::uint8_t* at) {
  return static_cast<std::uint64_t>(WireU32(at)) | static_cast<std::uint64_t>(WireU32(at + 4)) << 32;
}
inline float WireF32(const std::uint8_t* at) {
  std::uint32_t bits = WireU32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
