#include "tools/pe/resource_tree.h"

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>

namespace {

constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kNameBit = 0x80000000u;
constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
// Where no image's addresses may reach (the writer refuses sections beyond it too).
constexpr std::uint64_t kMaxImageAddress = 0x7FFFFFFFu;

// Where the tree's bytes are: offsets in the tree are relative to `base`, and
// nothing of the tree may reach past `limit` (the end of its section's data).
struct TreeView {
  // Borrowed, like `layout`; both must outlive the view.
  const std::vector<std::uint8_t>* image;
  const PeLayout* layout;
  // Both bounds are file offsets into `image`, not RVAs, and `base` must not exceed `limit`, since
  // Holds subtracts them unsigned.
  std::uint32_t base;
  std::uint32_t limit;
};

// Returns false in every case, so callers can report and leave in one statement. `error` is
// written without a null check.
bool Fail(std::string* error, const std::string& reason) {
  *error = "malformed resource tree: " + reason;
  return false;
}

// Written as subtractions so that a huge offset cannot wrap past the test. With 100 bytes in the
// view, offset 96 and size 8 pass the first half, but only 4 bytes remain, so the result is false.
bool Holds(const TreeView& view, std::uint32_t offset, std::uint32_t size) {
  return offset <= view.limit - view.base && view.limit - view.base - offset >= size;
}

// Sets both halves of the key on success, because the caller reuses one key for all siblings and a
// leftover name would turn a numeric key into a named one.
bool ReadKey(const TreeView& view, std::uint32_t nameField, PeResourceKey* key, std::string* error) {
  if (!(nameField & kNameBit)) {
    if (nameField > 0xffff) return Fail(error, "numeric key above 65535");
    key->id = static_cast<std::uint16_t>(nameField);
    key->name.clear();
    return true;
  }
  std::uint32_t at = nameField & ~kNameBit;
  if (!Holds(view, at, 2)) return Fail(error, "name outside the section");
  std::uint16_t length = ReadLe16(*view.image, view.base + at);
  // A zero length is refused because an empty `name` is how PeResourceKey says the key is a
  // number. The length counts UTF-16 units, hence two bytes each.
  if (length == 0 || !Holds(view, at + 2, 2u * length)) return Fail(error, "bad name string");
  key->id = 0;
  key->name.resize(length);
  for (std::uint16_t i = 0; i < length; ++i) key->name[i] = ReadLe16(*view.image, view.base + at + 2 + 2 * i);
  return true;
}

// Reads the directory at `at`, `level` 0 (types), 1 (names) or 2 (languages).
bool ReadDirectory(const TreeView& view, std::uint32_t at, int level, PeResource* path,
                   std::vector<PeResource>* resources, std::string* error) {
  if (!Holds(view, at, kDirectoryHeaderSize)) return Fail(error, "directory outside the section");
  const std::vector<std::uint8_t>& image = *view.image;
  // Named and numbered entries are stored back to back, so one loop covers both. Two 16-bit counts
  // give at most 131070 entries, or 1048560 bytes, so the product below fits in 32 bits.
  std::uint32_t count = ReadLe16(image, view.base + at + 12) + ReadLe16(image, view.base + at + 14);
  if (!Holds(view, at + kDirectoryHeaderSize, count * kDirectoryEntrySize))
    return Fail(error, "directory entries outside the section");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t entry = view.base + at + kDirectoryHeaderSize + i * kDirectoryEntrySize;
    std::uint32_t nameField = ReadLe32(image, entry);
    std::uint32_t target = ReadLe32(image, entry + 4);
    bool subdirectory = (target & kSubdirectoryBit) != 0;
    if (level < 2) {
      if (!subdirectory) return Fail(error, "data where a directory belongs");
      // Overwrites this level's part of the shared path before descending, so leaves below see the
      // current type and name.
      if (!ReadKey(view, nameField, level == 0 ? &path->type : &path->name, error)) return false;
      // Children always lie after their parent in a well-formed tree; requiring it
      // also rules out loops.
      std::uint32_t child = target & ~kSubdirectoryBit;
      if (child <= at) return Fail(error, "directory points backwards");
      if (!ReadDirectory(view, child, level + 1, path, resources, error)) return false;
      continue;
    }
    if (subdirectory) return Fail(error, "more than three levels");
    if (nameField > 0xffff) return Fail(error, "language is not a number");
    if (!Holds(view, target, kDataEntrySize)) return Fail(error, "data entry outside the section");
    std::uint32_t dataRva = ReadLe32(image, view.base + target);
    std::uint32_t size = ReadLe32(image, view.base + target + 4);
    // Copied rather than moved, since later siblings still need the path.
    PeResource leaf = *path;
    leaf.language = static_cast<std::uint16_t>(nameField);
    leaf.codePage = ReadLe32(image, view.base + target + 8);
    // An empty resource skips the address lookup, so its RVA is not checked and its data stays
    // empty.
    if (size > 0) {
      std::uint32_t offset = 0;
      // Unlike the offsets inside the tree, this is an image RVA, so it is resolved through the
      // section layout and not held to the view's limit.
      if (!PeRvaToOffset(*view.layout, dataRva, size, &offset)) return Fail(error, "data outside the image");
      leaf.data.assign(image.begin() + offset, image.begin() + offset + size);
    }
    resources->push_back(std::move(leaf));
  }
  return true;
}

// Orders keys as the loader searches them: names before numbers.
struct KeyLess {
  bool operator()(const PeResourceKey& a, const PeResourceKey& b) const {
    // A named key's id takes no part in the order, so two keys with equal names count as the same
    // map key whatever their ids.
    bool aNamed = !a.name.empty(), bNamed = !b.name.empty();
    if (aNamed != bNamed) return aNamed;
    return aNamed ? a.name < b.name : a.id < b.id;
  }
};

using LanguageMap = std::map<std::uint16_t, const PeResource*>;
using NameMap = std::map<PeResourceKey, LanguageMap, KeyLess>;
using TypeMap = std::map<PeResourceKey, NameMap, KeyLess>;

void PutLe32(std::vector<std::uint8_t>* out, std::uint32_t at, std::uint32_t value) { WriteLe32(out, at, value); }

template <typename Map>
std::uint32_t DirectorySize(const Map& map) {
  return kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(map.size());
}

template <typename Map>
void WriteDirectoryHeader(std::vector<std::uint8_t>* out, std::uint32_t at, const Map& map) {
  std::uint16_t named = 0, numbered = 0;
  for (const auto& item : map) {
    // Decided at compile time because the language map's keys are plain integers with no `name`
    // member to test.
    if constexpr (std::is_same_v<typename Map::key_type, PeResourceKey>) {
      if (!item.first.name.empty()) ++named; else ++numbered;
    } else {
      ++numbered;
    }
  }
  // Characteristics, time stamp and version stay zero, as resource compilers write them.
  WriteLe16(out, at + 12, named);
  WriteLe16(out, at + 14, numbered);
}

}  // namespace

bool ParseResourceTree(const std::vector<std::uint8_t>& image, const PeLayout& layout, std::uint32_t rootRva,
                       std::vector<PeResource>* resources, std::string* error) {
  TreeView view{&image, &layout, 0, 0};
  bool found = false;
  for (const PeSection& s : layout.sections) {
    // Raw data beyond the virtual size is file padding, so the smaller size counts; a zero virtual
    // size falls back to the raw size. For example, virtual 0x1234 and raw 0x1400 give 0x1234.
    std::uint32_t mapped = s.virtualSize ? std::min(s.virtualSize, s.sizeOfRawData) : s.sizeOfRawData;
    // The first comparison keeps the subtraction from wrapping, and the second guarantees that
    // `base` ends up below `limit`.
    if (rootRva >= s.virtualAddress && rootRva - s.virtualAddress < mapped) {
      view.base = s.pointerToRawData + (rootRva - s.virtualAddress);
      view.limit = s.pointerToRawData + mapped;
      found = true;
      break;
    }
  }
  if (!found) return Fail(error, "root directory outside every section's data");
  resources->clear();
  PeResource path;
  // Offset 0 is the root because `base` already points at it. A failure partway leaves the leaves
  // read so far in `resources`.
  return ReadDirectory(view, 0, 0, &path, resources, error);
}

bool LayOutResourceTree(const std::vector<PeResource>& resources, std::uint32_t sectionRva,
                        std::vector<std::uint8_t>* tree, std::string* error) {
  TypeMap types;
  for (const PeResource& r : resources) types[r.type][r.name][r.language] = &r;

  // Sizes first: directories (root, then every type's, then every name's), the
  // name strings, the data entries, then the data, each blob on an 8-byte boundary.
  // Summed in 64 bits: a payload of 4 GiB would wrap a 32-bit sum around to a small
  // buffer, which the copies below would then overrun. Past the limit every offset
  // below fits in 32 bits.
  std::uint64_t directories = DirectorySize(types);
  std::uint64_t leaves = 0, strings = 0;
  auto countString = [&strings](const PeResourceKey& key) {
    if (!key.name.empty()) strings += 2 + 2 * std::uint64_t{key.name.size()};
  };
  for (const auto& type : types) {
    directories += DirectorySize(type.second);
    countString(type.first);
    for (const auto& name : type.second) {
      directories += DirectorySize(name.second);
      countString(name.first);
      leaves += name.second.size();
    }
  }
  auto alignUp = [](std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
  };
  std::uint64_t entriesAt64 = alignUp(directories + strings, 4);
  std::uint64_t dataAt64 = alignUp(entriesAt64 + leaves * kDataEntrySize, 8);
  // Duplicates (same type, name and language) keep the last one; size by what is kept.
  std::uint64_t total = dataAt64;
  for (const auto& type : types)
    for (const auto& name : type.second)
      for (const auto& language : name.second) total = alignUp(total + language.second->data.size(), 8);
  if (sectionRva > kMaxImageAddress || total > kMaxImageAddress - sectionRva) {
    *error = "the resources reach past 2 GiB of addresses (" + std::to_string(total) + " bytes)";
    return false;
  }
  std::uint32_t stringsAt = static_cast<std::uint32_t>(directories);
  std::uint32_t entriesAt = static_cast<std::uint32_t>(entriesAt64);
  std::uint32_t dataAt = static_cast<std::uint32_t>(dataAt64);

  std::vector<std::uint8_t>& out = *tree;
  out.assign(static_cast<std::size_t>(total), 0);
  std::uint32_t nextDirectory = 0, nextString = stringsAt, nextEntry = entriesAt, nextData = dataAt;

  auto keyField = [&](const PeResourceKey& key) -> std::uint32_t {
    if (key.name.empty()) return key.id;
    std::uint32_t at = nextString;
    WriteLe16(&out, at, static_cast<std::uint16_t>(key.name.size()));
    for (std::size_t i = 0; i < key.name.size(); ++i) WriteLe16(&out, at + 2 + 2 * i, key.name[i]);
    nextString += 2 + 2 * static_cast<std::uint32_t>(key.name.size());
    return kNameBit | at;
  };

  // Breadth first: the root, all type directories, then all name directories.
  std::uint32_t root = nextDirectory;
  WriteDirectoryHeader(&out, root, types);
  nextDirectory += DirectorySize(types);
  std::vector<std::uint32_t> typeDirectories;
  std::uint32_t slot = root + kDirectoryHeaderSize;
  for (const auto& type : types) {
    std::uint32_t at = nextDirectory;
    nextDirectory += DirectorySize(type.second);
    PutLe32(&out, slot, keyField(type.first));
    PutLe32(&out, slot + 4, kSubdirectoryBit | at);
    WriteDirectoryHeader(&out, at, type.second);
    typeDirectories.push_back(at);
    slot += kDirectoryEntrySize;
  }
  std::size_t t = 0;
  for (const auto& type : types) {
    slot = typeDirectories[t++] + kDirectoryHeaderSize;
    for (const auto& name : type.second) {
      std::uint32_t at = nextDirectory;
      nextDirectory += DirectorySize(name.second);
      PutLe32(&out, slot, keyField(name.first));
      PutLe32(&out, slot + 4, kSubdirectoryBit | at);
      WriteDirectoryHeader(&out, at, name.second);
      std::uint32_t languageSlot = at + kDirectoryHeaderSize;
      for (const auto& language : name.second) {
        const PeResource& r = *language.second;
        PutLe32(&out, languageSlot, language.first);
        PutLe32(&out, languageSlot + 4, nextEntry);
        PutLe32(&out, nextEntry, sectionRva + nextData);
        PutLe32(&out, nextEntry + 4, static_cast<std::uint32_t>(r.data.size()));
        PutLe32(&out, nextEntry + 8, r.codePage);
        std::copy(r.data.begin(), r.data.end(), out.begin() + nextData);
        nextData = AlignUp(nextData + static_cast<std::uint32_t>(r.data.size()), 8);
        nextEntry += kDataEntrySize;
        languageSlot += kDirectoryEntrySize;
      }
      slot += kDirectoryEntrySize;
    }
  }
  return true;
}
