#include "tools/pe/pe_resources.h"

#include <algorithm>
#include <cstring>

#include "tools/pe/pe_image.h"
#include "tools/pe/resource_tree.h"

namespace {

constexpr std::uint32_t kInitializedData = 0x00000040;
constexpr std::uint32_t kMemoryRead = 0x40000000;
constexpr std::uint32_t kDebugEntrySize = 28;

// One change to the input file: at input offset `at`, drop `removeSize` bytes and
// put `insert` in their place. A new section's data is also aligned to the file
// alignment, with zeros before it when needed.
struct FileEdit {
  std::uint32_t at;
  std::uint32_t removeSize;
  std::vector<std::uint8_t> insert;
  bool alignInsert;
  std::uint32_t insertedAt;    // output offset of `insert`, filled when applied
  std::uint32_t insertedSize;  // bytes written in its place, padding included
};

bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

std::vector<std::uint8_t> ApplyEdits(const std::vector<std::uint8_t>& input, std::vector<FileEdit>* edits,
                                     std::uint32_t fileAlignment) {
  // At one offset, insertions come before a removal, and the new section's data after
  // the headers' growth (they meet when no section data lies between them).
  std::sort(edits->begin(), edits->end(), [](const FileEdit& a, const FileEdit& b) {
    if (a.at != b.at) return a.at < b.at;
    if ((a.removeSize != 0) != (b.removeSize != 0)) return a.removeSize == 0;
    return !a.alignInsert && b.alignInsert;
  });
  std::vector<std::uint8_t> out;
  out.reserve(input.size() + 0x10000);
  std::uint32_t cursor = 0;
  for (FileEdit& e : *edits) {
    out.insert(out.end(), input.begin() + cursor, input.begin() + e.at);
    std::size_t before = out.size();
    if (e.alignInsert) out.resize(AlignUp(static_cast<std::uint32_t>(out.size()), fileAlignment), 0);
    e.insertedAt = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), e.insert.begin(), e.insert.end());
    e.insertedSize = static_cast<std::uint32_t>(out.size() - before);
    cursor = e.at + e.removeSize;
  }
  out.insert(out.end(), input.begin() + cursor, input.end());
  return out;
}

// Where a byte of the input ended up in the output; false when it was removed.
bool MapOffset(const std::vector<FileEdit>& edits, std::uint32_t offset, std::uint32_t* mapped) {
  std::int64_t shift = 0;
  for (const FileEdit& e : edits) {
    if (offset >= e.at && offset < e.at + e.removeSize) return false;
    if (e.at + e.removeSize <= offset) shift += static_cast<std::int64_t>(e.insertedSize) - e.removeSize;
  }
  *mapped = static_cast<std::uint32_t>(offset + shift);
  return true;
}

// Bytes of address space a section takes: a zero virtual size means its data size.
std::uint32_t SectionExtent(const PeSection& s) {
  return std::max(s.virtualSize ? s.virtualSize : s.sizeOfRawData, 1u);
}

bool Overlaps(std::uint32_t a, std::uint32_t aSize, std::uint32_t b, std::uint32_t bSize) {
  return aSize != 0 && bSize != 0 && a < std::uint64_t{b} + bSize && b < std::uint64_t{a} + aSize;
}

// The section whose data starts with the resource tree and holds nothing else
// that a data directory points to: its bytes can go once the tree has moved.
int PureResourceSection(const std::vector<std::uint8_t>& image, const PeLayout& layout) {
  std::uint32_t rva = 0, size = 0;
  GetPeDataDirectory(image, layout, kPeDirectoryResource, &rva, &size);
  if (rva == 0) return -1;
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const PeSection& s = layout.sections[i];
    if (s.virtualAddress != rva) continue;
    if (s.sizeOfRawData % layout.fileAlignment != 0 || s.pointerToRawData % layout.fileAlignment != 0)
      return -1;
    // Its file bytes are removed: no other section may share them.
    for (std::size_t j = 0; j < layout.sections.size(); ++j)
      if (j != i && Overlaps(layout.sections[j].pointerToRawData, layout.sections[j].sizeOfRawData,
                             s.pointerToRawData, s.sizeOfRawData))
        return -1;
    std::uint32_t extent = std::max(s.virtualSize, s.sizeOfRawData);
    for (std::uint32_t d = 0; d < layout.numberOfDataDirectories; ++d) {
      if (d == kPeDirectoryResource || d == kPeDirectoryCertificate) continue;
      std::uint32_t otherRva = 0, otherSize = 0;
      GetPeDataDirectory(image, layout, d, &otherRva, &otherSize);
      if (otherRva != 0 && Overlaps(otherRva, std::max(otherSize, 1u), s.virtualAddress, extent)) return -1;
    }
    return static_cast<int>(i);
  }
  return -1;
}

void WriteSectionHeader(std::vector<std::uint8_t>* out, std::uint32_t at, const PeSection& s) {
  std::memcpy(&(*out)[at], s.name, 8);
  WriteLe32(out, at + 8, s.virtualSize);
  WriteLe32(out, at + 12, s.virtualAddress);
  WriteLe32(out, at + 16, s.sizeOfRawData);
  WriteLe32(out, at + 20, s.pointerToRawData);
  WriteLe32(out, at + 24, s.pointerToRelocations);
  WriteLe32(out, at + 28, s.pointerToLinenumbers);
  WriteLe16(out, at + 32, s.numberOfRelocations);
  WriteLe16(out, at + 34, s.numberOfLinenumbers);
  WriteLe32(out, at + 36, s.characteristics);
}

bool MapNonZero(const std::vector<FileEdit>& edits, std::uint32_t* offset) {
  return *offset == 0 || MapOffset(edits, *offset, offset);
}

std::u16string Utf16(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

PeResourceKey PeResourceName(const char* name) {
  PeResourceKey key;
  key.name = Utf16(name);
  return key;
}

PeResourceKey PeResourceId(std::uint16_t id) {
  PeResourceKey key;
  key.id = id;
  return key;
}

bool SamePeResourceKey(const PeResourceKey& a, const PeResourceKey& b) {
  return a.name == b.name && (!a.name.empty() || a.id == b.id);
}

std::string PeResourceKeyText(const PeResourceKey& key) {
  if (key.name.empty()) return "#" + std::to_string(key.id);
  std::string text;
  for (char16_t c : key.name) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

bool ReadPeResources(const std::vector<std::uint8_t>& image, std::vector<PeResource>* resources,
                     std::string* error) {
  PeLayout layout;
  if (!ParsePeLayout(image, &layout, error)) return false;
  std::uint32_t rva = 0, size = 0;
  GetPeDataDirectory(image, layout, kPeDirectoryResource, &rva, &size);
  resources->clear();
  if (rva == 0) return true;
  return ParseResourceTree(image, layout, rva, resources, error);
}

bool ReplacePeResources(const std::vector<std::uint8_t>& image, const std::vector<PeResource>& resources,
                        std::vector<std::uint8_t>* output, std::string* error) {
  PeLayout layout;
  if (!ParsePeLayout(image, &layout, error)) return false;
  if (layout.numberOfDataDirectories <= kPeDirectoryResource)
    return Fail(error, "the image has no resource directory slot");
  // Section data is padded to the file alignment: the format allows up to 64 KiB, and
  // a larger one would make the output as large as the alignment.
  if (layout.fileAlignment > 0x10000) return Fail(error, "file alignment above 64 KiB");

  std::vector<FileEdit> edits;
  std::vector<PeSection> sections = layout.sections;

  // Sections start after the headers, which take the image's first addresses. The
  // sum is taken in 64 bits: a section that claims to reach past 4 GiB would
  // otherwise wrap around and the new section would land inside it.
  std::uint64_t lastEnd = layout.sizeOfHeaders;
  for (const PeSection& s : sections)
    lastEnd = std::max(lastEnd, std::uint64_t{s.virtualAddress} + SectionExtent(s));
  lastEnd = (lastEnd + layout.sectionAlignment - 1) / layout.sectionAlignment * layout.sectionAlignment;
  if (lastEnd > 0x7FFFFFFFu) return Fail(error, "section addresses reach past 2 GiB");

  // The old tree's own section: dropped when it is the last one (a re-pack puts
  // the new tree at the same address), else emptied of its file data and left
  // as reserved address space, so later sections keep their addresses.
  int pure = PureResourceSection(image, layout);
  bool dropOld = pure >= 0 && static_cast<std::size_t>(pure) == sections.size() - 1;
  std::uint32_t freedRaw = 0;
  std::uint32_t newRva = static_cast<std::uint32_t>(lastEnd);
  if (pure >= 0) {
    PeSection& old = sections[pure];
    freedRaw = old.sizeOfRawData;
    if (old.sizeOfRawData) edits.push_back({old.pointerToRawData, old.sizeOfRawData, {}, false, 0, 0});
    if (dropOld) {
      newRva = old.virtualAddress;
      sections.pop_back();
    } else {
      old.virtualSize = SectionExtent(old);  // its address space stays reserved
      old.sizeOfRawData = 0;
      old.pointerToRawData = 0;
    }
  }

  // The new section's data goes right after the last section data in the file,
  // before whatever follows it (a COFF symbol table, say).
  std::uint32_t dataEnd = layout.sizeOfHeaders;
  for (const PeSection& s : layout.sections)
    if (s.sizeOfRawData) dataEnd = std::max(dataEnd, s.pointerToRawData + s.sizeOfRawData);

  std::vector<std::uint8_t> tree;
  if (!LayOutResourceTree(resources, newRva, &tree, error)) return false;
  std::uint32_t treeSize = static_cast<std::uint32_t>(tree.size());
  std::uint32_t rawSize = AlignUp(static_cast<std::uint32_t>(tree.size()), layout.fileAlignment);
  tree.resize(rawSize, 0);
  edits.push_back({dataEnd, 0, tree, true, 0, 0});

  // A signature over the old bytes is void; signing comes after packing.
  std::uint32_t certificateAt = 0, certificateSize = 0;
  GetPeDataDirectory(image, layout, kPeDirectoryCertificate, &certificateAt, &certificateSize);
  if (certificateSize != 0) {
    if (certificateAt < dataEnd || certificateAt > image.size() || image.size() - certificateAt < certificateSize)
      return Fail(error, "the certificate table is not where it belongs (after the section data)");
    edits.push_back({certificateAt, certificateSize, {}, false, 0, 0});
  }

  // Room for one more section header, growing the headers if they are full.
  std::uint32_t sectionCount = static_cast<std::uint32_t>(sections.size()) + 1;
  std::uint32_t tableEnd = layout.sectionTableOffset + kPeSectionHeaderSize * sectionCount;
  std::uint32_t sizeOfHeaders = layout.sizeOfHeaders;
  if (tableEnd > sizeOfHeaders) {
    std::uint32_t firstRva = newRva;
    for (const PeSection& s : sections) firstRva = std::min(firstRva, s.virtualAddress);
    std::uint32_t grown = AlignUp(tableEnd, layout.fileAlignment);
    if (grown > firstRva) return Fail(error, "no room in the headers for another section");
    edits.push_back({layout.sizeOfHeaders, 0, std::vector<std::uint8_t>(grown - sizeOfHeaders, 0), false, 0, 0});
    sizeOfHeaders = grown;
  }
  for (std::size_t i = 0; i < edits.size(); ++i)
    for (std::size_t j = i + 1; j < edits.size(); ++j)
      if (Overlaps(edits[i].at, edits[i].removeSize, edits[j].at, edits[j].removeSize))
        return Fail(error, "overlapping section data");

  std::vector<std::uint8_t> out = ApplyEdits(image, &edits, layout.fileAlignment);
  FileEdit placed{};
  for (const FileEdit& e : edits)
    if (e.alignInsert) placed = e;

  // Section table: every kept section with its data's new place, then the new one.
  for (PeSection& s : sections) {
    if (s.sizeOfRawData && !MapOffset(edits, s.pointerToRawData, &s.pointerToRawData))
      return Fail(error, "section data overlaps the certificate table");
    if (!MapNonZero(edits, &s.pointerToRelocations) || !MapNonZero(edits, &s.pointerToLinenumbers))
      return Fail(error, "section relocations overlap removed data");
  }
  PeSection added{};
  std::memcpy(added.name, ".rsrc\0\0\0", 8);
  added.virtualSize = treeSize;
  added.virtualAddress = newRva;
  added.sizeOfRawData = rawSize;
  added.pointerToRawData = placed.insertedAt;  // already past the padding to the file alignment
  added.characteristics = kInitializedData | kMemoryRead;
  sections.push_back(added);

  std::vector<std::uint8_t> zeros(kPeSectionHeaderSize * std::max(layout.sections.size(), sections.size()), 0);
  std::copy(zeros.begin(), zeros.end(), out.begin() + layout.sectionTableOffset);
  for (std::size_t i = 0; i < sections.size(); ++i)
    WriteSectionHeader(&out, layout.sectionTableOffset + kPeSectionHeaderSize * static_cast<std::uint32_t>(i),
                       sections[i]);
  WriteLe16(&out, layout.coffHeaderOffset + 2, static_cast<std::uint16_t>(sections.size()));

  std::uint32_t symbols = layout.pointerToSymbolTable;
  if (!MapNonZero(edits, &symbols)) return Fail(error, "the symbol table overlaps removed data");
  WriteLe32(&out, layout.coffHeaderOffset + 8, symbols);

  std::uint32_t imageEnd = 0;
  for (const PeSection& s : sections)
    imageEnd = std::max(imageEnd, AlignUp(s.virtualAddress + SectionExtent(s), layout.sectionAlignment));
  std::uint32_t header = layout.optionalHeaderOffset;
  std::uint32_t initialized = ReadLe32(out, header + kPeSizeOfInitializedDataField);
  initialized = initialized >= freedRaw ? initialized - freedRaw : 0;
  WriteLe32(&out, header + kPeSizeOfInitializedDataField, initialized + rawSize);
  WriteLe32(&out, header + kPeSizeOfImageField, imageEnd);
  WriteLe32(&out, header + kPeSizeOfHeadersField, sizeOfHeaders);

  PeLayout outLayout;
  if (!ParsePeLayout(out, &outLayout, error)) return false;
  SetPeDataDirectory(&out, outLayout, kPeDirectoryResource, newRva, added.virtualSize);
  SetPeDataDirectory(&out, outLayout, kPeDirectoryCertificate, 0, 0);
  // Bound imports live in the header padding that the section table may now use;
  // without them the loader simply resolves the imports itself.
  if (outLayout.numberOfDataDirectories > kPeDirectoryBoundImport)
    SetPeDataDirectory(&out, outLayout, kPeDirectoryBoundImport, 0, 0);

  // Debug directory entries name their data by file offset as well. The directory
  // is found in the input and followed to its new place: looked up in the output,
  // an address that no section held before could fall inside the new tree.
  std::uint32_t debugRva = 0, debugSize = 0, inputAt = 0, debugAt = 0, debugEnd = 0;
  GetPeDataDirectory(image, layout, kPeDirectoryDebug, &debugRva, &debugSize);
  if (debugRva != 0 && debugSize != 0 && PeRvaToOffset(layout, debugRva, debugSize, &inputAt) &&
      MapOffset(edits, inputAt, &debugAt) && MapOffset(edits, inputAt + debugSize - 1, &debugEnd) &&
      debugEnd - debugAt == debugSize - 1) {
    for (std::uint32_t e = 0; e + kDebugEntrySize <= debugSize; e += kDebugEntrySize) {
      std::uint32_t pointer = ReadLe32(out, debugAt + e + 24);
      if (!MapNonZero(edits, &pointer)) return Fail(error, "debug data overlaps removed data");
      WriteLe32(&out, debugAt + e + 24, pointer);
    }
  }

  WriteLe32(&out, header + kPeCheckSumField, ComputePeChecksum(out, header + kPeCheckSumField));
  output->swap(out);
  return true;
}

bool PlacePayloadInPe(const std::vector<std::uint8_t>& input, const PayloadItems& items,
                      std::vector<std::uint8_t>* output, std::string* error) {
  std::vector<PeResource> resources;
  if (!ReadPeResources(input, &resources, error)) return false;

  const PeResourceKey dataType = PeResourceName("DATA");
  const char* payloadNames[] = {"PROJECTNAME", "INSTALLERNAME", "TORRENT"};
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const PeResource& r) {
                                   if (!SamePeResourceKey(r.type, dataType)) return false;
                                   for (const char* name : payloadNames)
                                     if (SamePeResourceKey(r.name, PeResourceName(name))) return true;
                                   return false;
                                 }),
                  resources.end());

  auto add = [&](const char* name, const std::vector<std::uint8_t>& data) {
    PeResource r;
    r.type = dataType;
    r.name = PeResourceName(name);
    r.language = kPayloadLanguage;
    r.data = data;
    resources.push_back(std::move(r));
  };
  add("PROJECTNAME", items.projectName);
  if (items.hasInstallerName) add("INSTALLERNAME", items.installerName);
  add("TORRENT", items.torrent);
  return ReplacePeResources(input, resources, output, error);
}
