// Reading the headers of a PE32 or PE32+ image held in memory, without the Windows API.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
  char name[8];
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;
  std::uint32_t sizeOfRawData;
  std::uint32_t pointerToRawData;
  std::uint32_t pointerToRelocations;
  std::uint32_t pointerToLinenumbers;
  std::uint16_t numberOfRelocations;
  std::uint16_t numberOfLinenumbers;
  std::uint32_t characteristics;
};

// Offsets are file offsets into the image's bytes.
struct PeLayout {
  bool pe32Plus;
  std::uint32_t coffHeaderOffset;
  std::uint32_t optionalHeaderOffset;
  std::uint16_t sizeOfOptionalHeader;
  std::uint32_t sectionTableOffset;
  std::uint32_t fileAlignment;
  std::uint32_t sectionAlignment;
  std::uint32_t sizeOfHeaders;
  std::uint32_t dataDirectoryOffset;
  std::uint32_t numberOfDataDirectories;
  std::uint32_t pointerToSymbolTable;
  std::vector<PeSection> sections;
};

// Data directory slots that the packer touches.
constexpr std::uint32_t kPeDirectoryResource = 2;
constexpr std::uint32_t kPeDirectoryCertificate = 4;
constexpr std::uint32_t kPeDirectoryDebug = 6;
constexpr std::uint32_t kPeDirectoryBoundImport = 11;

constexpr std::uint32_t kPeSectionHeaderSize = 40;

// Offsets of optional-header fields that are the same in PE32 and PE32+.
constexpr std::uint32_t kPeSizeOfInitializedDataField = 8;
constexpr std::uint32_t kPeSizeOfImageField = 56;
constexpr std::uint32_t kPeSizeOfHeadersField = 60;
constexpr std::uint32_t kPeCheckSumField = 64;

bool ParsePeLayout(const std::vector<std::uint8_t>& image, PeLayout* layout, std::string* error);

// A data directory's address and size (the certificate table's address is a file offset).
void GetPeDataDirectory(const std::vector<std::uint8_t>& image, const PeLayout& layout,
                        std::uint32_t index, std::uint32_t* address, std::uint32_t* size);
void SetPeDataDirectory(std::vector<std::uint8_t>* image, const PeLayout& layout, std::uint32_t index,
                        std::uint32_t address, std::uint32_t size);

// The file offset of `size` bytes at `rva`, when one section's raw data holds all of them.
bool PeRvaToOffset(const PeLayout& layout, std::uint32_t rva, std::uint32_t size, std::uint32_t* offset);

// The checksum that the Windows loader verifies for drivers and that signing tools fill in.
std::uint32_t ComputePeChecksum(const std::vector<std::uint8_t>& image, std::uint32_t checksumOffset);

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment);

std::uint16_t ReadLe16(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint32_t ReadLe32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
void WriteLe16(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint16_t value);
void WriteLe32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value);
