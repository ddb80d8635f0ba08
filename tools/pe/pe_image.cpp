/*
 * Turns the bytes of a PE file into a layout of file offsets and sections, then reads, translates
 * and patches fields through it. ParsePeLayout must succeed first, since the directory functions
 * and PeRvaToOffset rely on ranges it has checked. The layout is a snapshot, so an image whose
 * headers change has to be parsed again. The checksum comes last, because a later write to the
 * bytes makes it stale.
 */
#include "tools/pe/pe_image.h"

#include <algorithm>
#include <cstring>

// Built byte by byte, so the host's byte order does not matter: 34 12 gives 0x1234. The caller
// must have checked that both bytes exist.
std::uint16_t ReadLe16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t ReadLe32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void WriteLe16(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint16_t value) {
  (*bytes)[offset] = static_cast<std::uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteLe32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Adding alignment - 1 makes the division round up: with 0x200, 0x201 becomes 0x400 and 0x200
// stays. The alignment must not be zero, and the sum must fit in 32 bits.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

namespace {

bool Fail(std::string* error, const std::string& reason) {
  *error = "not a usable PE image: " + reason;
  return false;
}

// The mask clears the lowest set bit: 0x200 & 0x1ff is 0, but 0x600 & 0x5ff leaves 0x400. Zero is
// excluded because alignments serve as divisors later.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

bool ParsePeLayout(const std::vector<std::uint8_t>& image, PeLayout* layout, std::string* error) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return Fail(error, "no MZ header");
  std::uint32_t peOffset = ReadLe32(image, 0x3c);
  // The first test keeps the subtraction from wrapping; the second covers the 4-byte signature and
  // the 20-byte COFF header read below.
  if (peOffset > image.size() || image.size() - peOffset < 4 + 20)
    return Fail(error, "PE header offset outside the file");
  if (std::memcmp(&image[peOffset], "PE\0\0", 4) != 0) return Fail(error, "no PE signature");

  // Filled locally and copied out at the end, so a failed parse leaves the caller's layout
  // unchanged.
  PeLayout l{};
  l.coffHeaderOffset = peOffset + 4;
  std::uint16_t numberOfSections = ReadLe16(image, l.coffHeaderOffset + 2);
  l.pointerToSymbolTable = ReadLe32(image, l.coffHeaderOffset + 8);
  l.sizeOfOptionalHeader = ReadLe16(image, l.coffHeaderOffset + 16);
  l.optionalHeaderOffset = l.coffHeaderOffset + 20;
  if (image.size() - l.optionalHeaderOffset < l.sizeOfOptionalHeader || l.sizeOfOptionalHeader < 96)
    return Fail(error, "optional header truncated");

  std::uint16_t magic = ReadLe16(image, l.optionalHeaderOffset);
  if (magic != 0x10b && magic != 0x20b) return Fail(error, "unknown optional header magic");
  l.pe32Plus = magic == 0x20b;
  // PE32+ widens four stack and heap sizes to 8 bytes, which puts the directories 16 bytes further
  // on. Their count is the 4 bytes just before them in both forms.
  std::uint32_t directoriesAt = l.pe32Plus ? 112 : 96;
  if (l.sizeOfOptionalHeader < directoriesAt) return Fail(error, "optional header too short");
  l.sectionAlignment = ReadLe32(image, l.optionalHeaderOffset + 32);
  l.fileAlignment = ReadLe32(image, l.optionalHeaderOffset + 36);
  l.sizeOfHeaders = ReadLe32(image, l.optionalHeaderOffset + kPeSizeOfHeadersField);
  l.numberOfDataDirectories = ReadLe32(image, l.optionalHeaderOffset + directoriesAt - 4);
  l.dataDirectoryOffset = l.optionalHeaderOffset + directoriesAt;
  if (!IsPowerOfTwo(l.fileAlignment) || !IsPowerOfTwo(l.sectionAlignment) ||
      l.fileAlignment > l.sectionAlignment)
    return Fail(error, "bad file or section alignment");
  // The cap of 16 is tested first, which keeps the multiplication after it from wrapping.
  if (l.numberOfDataDirectories > 16 ||
      directoriesAt + 8 * l.numberOfDataDirectories > l.sizeOfOptionalHeader)
    return Fail(error, "bad number of data directories");

  l.sectionTableOffset = l.optionalHeaderOffset + l.sizeOfOptionalHeader;
  // Counts whole headers in the bytes that remain: 100 bytes hold 100 / 40 = 2, so a section count
  // of 3 is refused.
  if ((image.size() - l.sectionTableOffset) / kPeSectionHeaderSize < numberOfSections)
    return Fail(error, "section table truncated");
  if (l.sizeOfHeaders > image.size() ||
      l.sectionTableOffset + kPeSectionHeaderSize * numberOfSections > l.sizeOfHeaders)
    return Fail(error, "section table outside the headers");
  for (std::uint16_t i = 0; i < numberOfSections; ++i) {
    std::uint32_t at = l.sectionTableOffset + kPeSectionHeaderSize * i;
    PeSection s{};
    std::memcpy(s.name, &image[at], 8);
    s.virtualSize = ReadLe32(image, at + 8);
    s.virtualAddress = ReadLe32(image, at + 12);
    s.sizeOfRawData = ReadLe32(image, at + 16);
    s.pointerToRawData = ReadLe32(image, at + 20);
    s.pointerToRelocations = ReadLe32(image, at + 24);
    s.pointerToLinenumbers = ReadLe32(image, at + 28);
    s.numberOfRelocations = ReadLe16(image, at + 32);
    s.numberOfLinenumbers = ReadLe16(image, at + 34);
    s.characteristics = ReadLe32(image, at + 36);
    if (s.sizeOfRawData != 0 &&
        (s.pointerToRawData > image.size() || image.size() - s.pointerToRawData < s.sizeOfRawData))
      return Fail(error, "section raw data outside the file");
    // The headers are rewritten in place and may grow into their padding: data of a
    // section that lies there would be overwritten.
    if (s.sizeOfRawData != 0 && s.pointerToRawData < l.sizeOfHeaders)
      return Fail(error, "section raw data inside the headers");
    l.sections.push_back(s);
  }
  // An address that two sections claim would be read from one and written through
  // the other; the loader refuses such an image, and so do we. A section claims its
  // virtual size or its data size, whichever is larger, since an address is looked
  // up by its data.
  std::vector<PeSection> byAddress = l.sections;
  // Only the copy is sorted; the layout keeps the table's order, in which ReplacePeResources
  // writes the headers back.
  std::sort(byAddress.begin(), byAddress.end(),
            [](const PeSection& a, const PeSection& b) { return a.virtualAddress < b.virtualAddress; });
  for (std::size_t i = 1; i < byAddress.size(); ++i) {
    const PeSection& before = byAddress[i - 1];
    // Summed in 64 bits so that an end past 4 GiB does not wrap to a low address. A section at
    // 0x1000 with virtual size 0x234 and 0x400 data bytes ends at 0x1400, and the next may start
    // exactly there.
    std::uint64_t end = std::uint64_t{before.virtualAddress} + std::max(before.virtualSize, before.sizeOfRawData);
    if (end > byAddress[i].virtualAddress) return Fail(error, "sections overlap");
  }
  *layout = l;
  return true;
}

void GetPeDataDirectory(const std::vector<std::uint8_t>& image, const PeLayout& layout,
                        std::uint32_t index, std::uint32_t* address, std::uint32_t* size) {
  *address = 0;
  *size = 0;
  if (index >= layout.numberOfDataDirectories) return;
  *address = ReadLe32(image, layout.dataDirectoryOffset + 8 * index);
  *size = ReadLe32(image, layout.dataDirectoryOffset + 8 * index + 4);
}

// Unlike the getter, this does not test the index: it must be below numberOfDataDirectories, or
// the write lands beyond the directories.
void SetPeDataDirectory(std::vector<std::uint8_t>* image, const PeLayout& layout, std::uint32_t index,
                        std::uint32_t address, std::uint32_t size) {
  WriteLe32(image, layout.dataDirectoryOffset + 8 * index, address);
  WriteLe32(image, layout.dataDirectoryOffset + 8 * index + 4, size);
}

bool PeRvaToOffset(const PeLayout& layout, std::uint32_t rva, std::uint32_t size, std::uint32_t* offset) {
  for (const PeSection& s : layout.sections) {
    // Measured against the file data, as zero-filled memory past it has no file offset. With 0x200
    // data bytes at address 0x2000 and file offset 0x600, address 0x2010 maps to 0x610, but asking
    // for 0x1f8 bytes there fails because 0x1f0 remain.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.sizeOfRawData &&
        s.sizeOfRawData - (rva - s.virtualAddress) >= size) {
      *offset = s.pointerToRawData + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

std::uint32_t ComputePeChecksum(const std::vector<std::uint8_t>& image, std::uint32_t checksumOffset) {
  // Sum of the file's 16-bit words with the checksum field read as zero, carries
  // folded back in, plus the file's length.
  auto byteAt = [&](std::size_t i) -> std::uint32_t {
    // Bytes past the end read as zero too, which completes the last word of a file with an odd
    // length.
    if (i >= image.size() || (i >= checksumOffset && i < checksumOffset + 4)) return 0;
    return image[i];
  };
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    sum += byteAt(i) | byteAt(i + 1) << 8;
    // Adds the carry back into the low word: 0xffff + 0x0003 = 0x10002 becomes 0x0003.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}
