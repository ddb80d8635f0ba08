/*
 * Writes and reads the block of named items that follows an executable. The builder lays out item
 * bytes, directory and footer in one buffer, turning positions in it into file offsets by adding
 * imageSize. The reader works backwards: the footer at the very end leads to the directory, whose
 * entries lead to the items. Both sides must change together, since field widths and order are
 * spelled out in each.
 */
#include "platform/payload_trailer.h"

#include <cstring>

namespace {

const char kMagic[8] = {'Z', 'D', 'P', 'A', 'Y', 'L', 'D', '1'};
constexpr std::size_t kMaxNameLength = 64;

void PutLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  // Starts at the highest byte: 34 12 gives 0x12 first, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::vector<std::uint8_t> BuildPayloadTrailer(std::uint64_t imageSize,
                                              const std::vector<PayloadItem>& items) {
  std::vector<std::uint8_t> trailer;
  std::vector<std::uint8_t> directory;
  for (const PayloadItem& item : items) {
    // Taken before the bytes are appended. With imageSize 1000 and items of 10 and 5 bytes, the
    // offsets are 1000 and 1010, and the directory starts at 1015.
    std::uint64_t offset = imageSize + trailer.size();
    trailer.insert(trailer.end(), item.bytes.begin(), item.bytes.end());
    PutLE(directory, item.name.size(), 2);
    directory.insert(directory.end(), item.name.begin(), item.name.end());
    PutLE(directory, offset, 8);
    PutLE(directory, item.bytes.size(), 8);
  }
  std::uint64_t directoryOffset = imageSize + trailer.size();
  trailer.insert(trailer.end(), directory.begin(), directory.end());
  trailer.insert(trailer.end(), kMagic, kMagic + sizeof kMagic);
  PutLE(trailer, imageSize, 8);
  PutLE(trailer, directoryOffset, 8);
  PutLE(trailer, items.size(), 4);
  PutLE(trailer, directory.size(), 4);
  return trailer;
}

bool ReadPayloadTrailer(const std::uint8_t* file, std::size_t size, std::uint64_t* imageSize,
                        std::vector<TrailerEntry>* entries) {
  entries->clear();
  *imageSize = size;
  if (size < kTrailerFooterSize) return true;
  const std::uint8_t* footer = file + size - kTrailerFooterSize;
  if (std::memcmp(footer, kMagic, sizeof kMagic) != 0) return true;

  // Every figure comes from the file itself: check each against the file's bounds.
  std::uint64_t start = GetLE(footer + 8, 8);
  std::uint64_t directoryOffset = GetLE(footer + 16, 8);
  std::uint64_t count = GetLE(footer + 24, 4);
  std::uint64_t directorySize = GetLE(footer + 28, 4);
  std::uint64_t footerOffset = size - kTrailerFooterSize;
  // The directory must fill the gap up to the footer exactly. The order test comes first, so the
  // subtraction cannot wrap below zero.
  if (start > directoryOffset || directoryOffset > footerOffset ||
      directorySize != footerOffset - directoryOffset)
    return false;

  const std::uint8_t* p = file + directoryOffset;
  const std::uint8_t* end = p + directorySize;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (end - p < 2) return false;
    std::size_t nameLength = GetLE(p, 2);
    p += 2;
    // The 16 covers the two u64 fields after the name; a 3-byte name therefore needs 19 bytes
    // here, 21 with its length field.
    if (nameLength > kMaxNameLength || static_cast<std::size_t>(end - p) < nameLength + 16)
      return false;
    TrailerEntry entry{std::string(reinterpret_cast<const char*>(p), nameLength), 0, 0};
    p += nameLength;
    entry.offset = GetLE(p, 8);
    entry.size = GetLE(p + 8, 8);
    p += 16;
    // Compares against the room left rather than adding offset and size, a sum that could overflow
    // 64 bits.
    if (entry.offset < start || entry.offset > directoryOffset ||
        entry.size > directoryOffset - entry.offset)
      return false;
    entries->push_back(entry);
  }
  // Bytes left over mean that the entry count and directory size disagree.
  if (p != end) return false;
  *imageSize = start;
  return true;
}
