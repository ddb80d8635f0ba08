// The payload of a packed POSIX executable: named items appended after the
// linked program, so one built program serves any payload placed into it.
//
//   [executable proper][item bytes ...][directory][footer]
//   directory entry: u16 name length, name bytes, u64 offset from file start, u64 size
//   footer (32 bytes): "ZDPAYLD1", u64 size of the executable proper,
//                      u64 directory offset, u32 entry count, u32 directory size
// All integers little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PayloadItem {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct TrailerEntry {
  std::string name;
  std::uint64_t offset;
  std::uint64_t size;
};

constexpr std::size_t kTrailerFooterSize = 32;

// The trailer to append to an executable of imageSize bytes.
std::vector<std::uint8_t> BuildPayloadTrailer(std::uint64_t imageSize,
                                              const std::vector<PayloadItem>& items);

// Reads the trailer of a whole file. Without a trailer: true, imageSize = size, no entries.
// False when a trailer is present but inconsistent.
bool ReadPayloadTrailer(const std::uint8_t* file, std::size_t size, std::uint64_t* imageSize,
                        std::vector<TrailerEntry>* entries);
