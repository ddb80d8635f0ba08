// Placing the payload into built Windows executables: a hand-made PE32/PE32+
// fixture for the layout cases, and the cross-built smoke program (when the
// Windows build has made it) for a real linker's output and a run under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/windows/pe_fixture.h"
#include "tests/windows/wine_run.h"
#include "tools/pe/pe_image.h"
#include "tools/pe/pe_resources.h"

namespace {

// Takes a std::string so that NUL bytes survive, provided the caller built the string with an
// explicit length; a plain literal ends at its first NUL.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The language is not compared: the first entry with this type and name wins. The result points
// into the vector, so it must not outlive it. Calls on a temporary vector are fine only when the
// pointer is used within the same expression.
const PeResource* Find(const std::vector<PeResource>& resources, const PeResourceKey& type,
                       const PeResourceKey& name) {
  for (const PeResource& r : resources)
    if (SamePeResourceKey(r.type, type) && SamePeResourceKey(r.name, name)) return &r;
  return nullptr;
}

const PeResource* FindData(const std::vector<PeResource>& resources, const char* name) {
  return Find(resources, PeResourceName("DATA"), PeResourceName(name));
}

std::vector<PeResource> ReadOrFail(const std::vector<std::uint8_t>& image) {
  std::vector<PeResource> resources;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. After
  // a failure the test is marked failed but goes on with whatever was read.
  EXPECT_TRUE(ReadPeResources(image, &resources, &error)) << error;
  return resources;
}

PeLayout LayoutOrFail(const std::vector<std::uint8_t>& image) {
  PeLayout layout{};
  std::string error;
  EXPECT_TRUE(ParsePeLayout(image, &layout, &error)) << error;
  return layout;
}

// The raw data of the section called `name` (the first one with data).
std::vector<std::uint8_t> SectionData(const std::vector<std::uint8_t>& image, const char* name) {
  // Names fill 8 bytes without a terminator when they are that long, hence strncmp with 8.
  // Sections without file data are passed over, because a rewrite may leave an emptied .rsrc in
  // front of the new one.
  PeLayout layout = LayoutOrFail(image);
  for (const PeSection& s : layout.sections)
    if (std::strncmp(s.name, name, 8) == 0 && s.sizeOfRawData)
      return {image.begin() + s.pointerToRawData, image.begin() + s.pointerToRawData + s.sizeOfRawData};
  return {};
}

// Returns the directory's address and, if asked, its size. For most directories the address is an
// RVA; for the certificate table it is a file offset. Starting from 0 makes an absent directory
// compare as 0.
std::uint32_t Directory(const std::vector<std::uint8_t>& image, std::uint32_t index, std::uint32_t* size = nullptr) {
  PeLayout layout = LayoutOrFail(image);
  std::uint32_t address = 0, ignored = 0;
  GetPeDataDirectory(image, layout, index, &address, size ? size : &ignored);
  return address;
}

// The image with the file offsets in its debug directory cleared: they follow the
// data when it moves in the file, and are checked on their own.
std::vector<std::uint8_t> WithoutDebugFileOffsets(std::vector<std::uint8_t> image) {
  // Works on its own copy, as the image is passed by value. Each debug entry is 28 bytes with the
  // file offset of its data at +24; the loop bound leaves a partial entry at the end alone.
  PeLayout layout = LayoutOrFail(image);
  std::uint32_t size = 0, at = 0;
  std::uint32_t rva = Directory(image, kPeDirectoryDebug, &size);
  if (rva && PeRvaToOffset(layout, rva, size, &at))
    for (std::uint32_t e = 0; e + 28 <= size; e += 28) WriteLe32(&image, at + e + 24, 0);
  return image;
}

void ExpectDebugDataFollowed(const std::vector<std::uint8_t>& image) {
  // Follows the first debug entry's file offset to the data, instead of its RVA, because that
  // offset goes stale when raw data moves. The ASSERT leaves only this helper; the calling test
  // continues.
  std::uint32_t debugAt = 0;
  ASSERT_TRUE(PeRvaToOffset(LayoutOrFail(image), Directory(image, kPeDirectoryDebug), 28, &debugAt));
  std::uint32_t debugData = ReadLe32(image, debugAt + 24);
  EXPECT_TRUE(std::equal(kFixtureDebugData.begin(), kFixtureDebugData.end(), image.begin() + debugData));
}

// Everything a loader or debugger relies on outside the resources: each section's
// address and content, the data directories, the optional header's other fields.
void ExpectSameOutsideResources(const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& rewritten) {
  std::vector<std::uint8_t> before = WithoutDebugFileOffsets(original);
  std::vector<std::uint8_t> after = WithoutDebugFileOffsets(rewritten);
  PeLayout a = LayoutOrFail(before), b = LayoutOrFail(after);
  // Taken from the original image: its resource section may be emptied or refilled, so it is
  // skipped below. If the directory is 0, no section matches and the old .rsrc is compared like
  // the others.
  std::uint32_t resourceRva = Directory(before, kPeDirectoryResource);
  for (const PeSection& s : a.sections) {
    if (s.virtualAddress == resourceRva) continue;
    // Sections are paired by virtual address, not by index or file offset, since the address is
    // what must stay fixed while raw data may move.
    auto same = std::find_if(b.sections.begin(), b.sections.end(),
                             [&](const PeSection& t) { return t.virtualAddress == s.virtualAddress; });
    ASSERT_NE(same, b.sections.end()) << "section at " << s.virtualAddress << " is gone";
    EXPECT_EQ(0, std::memcmp(s.name, same->name, 8));
    EXPECT_EQ(s.virtualSize, same->virtualSize);
    EXPECT_EQ(s.characteristics, same->characteristics);
    // Must stop here on a difference: the comparison below reads this many bytes from both images.
    ASSERT_EQ(s.sizeOfRawData, same->sizeOfRawData);
    EXPECT_TRUE(std::equal(before.begin() + s.pointerToRawData,
                           before.begin() + s.pointerToRawData + s.sizeOfRawData,
                           after.begin() + same->pointerToRawData))
        << "content of " << std::string(s.name, 8) << " changed";
  }
  for (std::uint32_t d = 0; d < a.numberOfDataDirectories; ++d) {
    // These two are meant to change: the resource directory may point at a new section, and the
    // certificate table is dropped.
    if (d == kPeDirectoryResource || d == kPeDirectoryCertificate) continue;
    std::uint32_t sizeBefore = 0, sizeAfter = 0;
    EXPECT_EQ(Directory(before, d, &sizeBefore), Directory(after, d, &sizeAfter)) << "directory " << d;
    EXPECT_EQ(sizeBefore, sizeAfter) << "directory " << d;
  }
  // Entry point, image base, alignments, versions, subsystem, DLL characteristics, stack and heap.
  std::uint32_t from = a.optionalHeaderOffset;
  // Each read covers 4 bytes, so +68 takes in the subsystem and the DLL characteristics together.
  // The image size, header size and checksum at +56, +60 and +64 are left out because a rewrite
  // may change them.
  for (std::uint32_t field : {16u, 24u, 28u, 32u, 36u, 40u, 48u, 68u, 70u, 72u})
    EXPECT_EQ(ReadLe32(before, from + field), ReadLe32(after, from + field)) << "optional header +" << field;
}

// Checks the header fields that a rewrite has to recompute. It also demands that there is no
// certificate table, so it suits rewritten images and not a fixture built with a certificate.
void ExpectConsistentHeader(const std::vector<std::uint8_t>& image) {
  PeLayout layout = LayoutOrFail(image);
  std::uint32_t header = layout.optionalHeaderOffset;
  std::uint32_t end = 0, previous = 0;
  for (const PeSection& s : layout.sections) {
    EXPECT_GT(s.virtualAddress, previous) << "sections out of address order";
    previous = s.virtualAddress;
    EXPECT_EQ(s.virtualAddress % layout.sectionAlignment, 0u);
    // An emptied section with file offset 0 passes this as well.
    EXPECT_EQ(s.pointerToRawData % layout.fileAlignment, 0u);
    // The image ends at the highest section end, rounded up to a page: .reloc at 0x3000 with 0x200
    // bytes gives 0x4000.
    end = std::max(end, AlignUp(s.virtualAddress + s.virtualSize, layout.sectionAlignment));
  }
  EXPECT_EQ(ReadLe32(image, header + kPeSizeOfImageField), end);
  // The checksum covers the whole file except its own field, so the function needs to know where
  // that field is.
  EXPECT_EQ(ReadLe32(image, header + kPeCheckSumField), ComputePeChecksum(image, header + kPeCheckSumField));
  std::uint32_t certificateSize = 0;
  EXPECT_EQ(Directory(image, kPeDirectoryCertificate, &certificateSize), 0u);
  EXPECT_EQ(certificateSize, 0u);
}

PayloadItems Payload(const std::string& name, const std::string& installer, const std::string& torrent) {
  PayloadItems items;
  items.projectName = Bytes(name);
  // An empty installer text means that there is no installer name at all; this helper cannot make
  // one that is present but empty.
  items.hasInstallerName = !installer.empty();
  items.installerName = Bytes(installer);
  items.torrent = Bytes(torrent);
  return items;
}

std::vector<std::uint8_t> PackOrFail(const std::vector<std::uint8_t>& input, const PayloadItems& items) {
  std::vector<std::uint8_t> output;
  std::string error;
  EXPECT_TRUE(PlacePayloadInPe(input, items, &output, &error)) << error;
  return output;
}

// The parameter chooses the format, true for PE32+ and false for PE32, so each TEST_P below runs
// once for either header layout.
class PeFixtureTest : public ::testing::TestWithParam<bool> {
 protected:
  PeFixtureOptions Options() const {
    PeFixtureOptions options;
    options.pe32Plus = GetParam();
    return options;
  }
};

TEST_P(PeFixtureTest, ReadsTheHandWrittenTree) {
  // The fixture's tree is written without the code under test, so this checks the reader alone.
  // Were it read back from the project's own writer, a mistake shared by both would go unnoticed.
  std::vector<PeResource> resources = ReadOrFail(MakePeFixture(Options()));
  ASSERT_EQ(resources.size(), 2u);
  const PeResource* torrent = FindData(resources, "TORRENT");
  ASSERT_NE(torrent, nullptr);
  EXPECT_EQ(torrent->language, 0x0400);
  EXPECT_EQ(torrent->data, kFixtureOldTorrent);
  const PeResource* rcdata = Find(resources, PeResourceId(10), PeResourceId(1));
  ASSERT_NE(rcdata, nullptr);
  EXPECT_EQ(rcdata->language, 0x0409);
  EXPECT_EQ(rcdata->codePage, 1252u);
  EXPECT_EQ(rcdata->data, kFixtureRcdata);
}

TEST_P(PeFixtureTest, RewritingTheSameTreeKeepsEverything) {
  // Covers both positions of the resource section: last in the image, and followed by relocations.
  for (bool resourcesLast : {false, true}) {
    PeFixtureOptions options = Options();
    options.relocationsAfterResources = !resourcesLast;
    options.withSymbolTable = true;
    std::vector<std::uint8_t> input = MakePeFixture(options);
    std::vector<std::uint8_t> output;
    std::string error;
    ASSERT_TRUE(ReplacePeResources(input, ReadOrFail(input), &output, &error)) << error;
    std::vector<PeResource> before = ReadOrFail(input), after = ReadOrFail(output);
    ASSERT_EQ(before.size(), after.size());
    // Entries are compared by index, so the rewrite has to keep their order as well as their
    // contents.
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(PeResourceKeyText(before[i].type), PeResourceKeyText(after[i].type));
      EXPECT_EQ(PeResourceKeyText(before[i].name), PeResourceKeyText(after[i].name));
      EXPECT_EQ(before[i].language, after[i].language);
      EXPECT_EQ(before[i].codePage, after[i].codePage);
      EXPECT_EQ(before[i].data, after[i].data);
    }
    ExpectSameOutsideResources(input, output);
    ExpectConsistentHeader(output);
  }
}

TEST_P(PeFixtureTest, PlacesPayloadsOfAnySizeAndContent) {
  // The length is needed to get past the NUL: 4 + 1 + 4 = 9 bytes.
  const std::string withNul("Demo\0Name", 9);
  // The sizes are chosen to upset padding and rounding: single bytes, odd lengths, 4097 as one
  // more than a 0x1000 page, and 3 MiB + 5, which makes the resource section far larger than the
  // one it replaces.
  const struct {
    const char* what;
    std::string name, installer, torrent;
  } cases[] = {
      {"short", "Demo", "Demo\\setup.exe", "d4:infod4:name4:Demoee"},
      {"odd sizes", "ab", "abc", std::string(4097, 'x')},
      {"one byte each, no installer", "a", "", "d"},
      {"NUL inside the name", withNul, "", "de"},
      {"longest texts", std::string(255, 'N'), std::string(254, 'I'), std::string(3, 'T')},
      {"large torrent", "Big", "Big\\setup.exe", std::string(3 * 1024 * 1024 + 5, '\xA5')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> input = MakePeFixture(Options());
    std::vector<std::uint8_t> output = PackOrFail(input, Payload(c.name, c.installer, c.torrent));
    std::vector<PeResource> resources = ReadOrFail(output);
    const PeResource* name = FindData(resources, "PROJECTNAME");
    const PeResource* torrent = FindData(resources, "TORRENT");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(name->data, Bytes(c.name));
    EXPECT_EQ(torrent->data, Bytes(c.torrent));
    // The same language as the fixture's old TORRENT. Under another one the old entry could stay
    // beside the new one, and the count below would be off.
    EXPECT_EQ(name->language, 0x0400);
    EXPECT_EQ(torrent->language, 0x0400);
    const PeResource* installer = FindData(resources, "INSTALLERNAME");
    // Without an installer name the tree holds the project name, the torrent and the fixture's
    // RCDATA, 3 in all; with one it holds 4.
    if (c.installer.empty()) {
      EXPECT_EQ(installer, nullptr);
    } else {
      ASSERT_NE(installer, nullptr);
      EXPECT_EQ(installer->data, Bytes(c.installer));
    }
    // The payload replaced the old TORRENT; the other resource is untouched.
    EXPECT_EQ(resources.size(), c.installer.empty() ? 3u : 4u);
    const PeResource* rcdata = Find(resources, PeResourceId(10), PeResourceId(1));
    ASSERT_NE(rcdata, nullptr);
    EXPECT_EQ(rcdata->data, kFixtureRcdata);
    ExpectSameOutsideResources(input, output);
    ExpectConsistentHeader(output);
  }
}

TEST_P(PeFixtureTest, RepackReplacesThePayloadInPlace) {
  std::vector<std::uint8_t> input = MakePeFixture(Options());
  // The fixture has .reloc behind .rsrc, so this first pack puts the tree into a new last section.
  // Only the second pack meets a resource section that is already last.
  std::vector<std::uint8_t> first = PackOrFail(input, Payload("First", "First\\setup.exe", "d5:firste"));
  std::vector<std::uint8_t> second = PackOrFail(first, Payload("Second", "", "d6:seconde"));
  std::vector<PeResource> resources = ReadOrFail(second);
  // The second payload has no installer, so the name from the first pack must be gone and not left
  // over.
  EXPECT_EQ(FindData(resources, "INSTALLERNAME"), nullptr);
  EXPECT_EQ(FindData(resources, "PROJECTNAME")->data, Bytes("Second"));
  EXPECT_EQ(FindData(resources, "TORRENT")->data, Bytes("d6:seconde"));
  // The first pack's resource section was the last one: it is reused, not stacked.
  EXPECT_EQ(LayoutOrFail(second).sections.size(), LayoutOrFail(first).sections.size());
  // Both trees are small and round up to the same amount of file data, so the file keeps its
  // length.
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(Directory(second, kPeDirectoryResource), Directory(first, kPeDirectoryResource));
  ExpectSameOutsideResources(first, second);
  ExpectConsistentHeader(second);
}

TEST_P(PeFixtureTest, ResourcesBeforeOtherSectionsMoveToANewLastSection) {
  PeFixtureOptions options = Options();
  options.withSymbolTable = true;
  std::vector<std::uint8_t> input = MakePeFixture(options);
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  PeLayout before = LayoutOrFail(input), after = LayoutOrFail(output);
  // From .text, .rsrc, .reloc to the same three plus a new section: 3 becomes 4, and the old .rsrc
  // is at index 3 - 2 = 1.
  ASSERT_EQ(after.sections.size(), before.sections.size() + 1);
  // The old resource section keeps its addresses but no longer its file bytes;
  // the relocations after it keep address and content.
  const PeSection& old = after.sections[before.sections.size() - 2];
  EXPECT_EQ(std::string(old.name, 5), ".rsrc");
  EXPECT_EQ(old.sizeOfRawData, 0u);
  EXPECT_EQ(SectionData(output, ".reloc"), SectionData(input, ".reloc"));
  EXPECT_EQ(Directory(output, kPeDirectoryResource), after.sections.back().virtualAddress);
  // The old section gives up its 0x200 bytes and the new small tree takes as many, which leaves
  // the length unchanged.
  EXPECT_EQ(output.size(), input.size()) << "the old tree's bytes should be gone";
  // File offsets that point behind the moved bytes follow them.
  ASSERT_NE(after.pointerToSymbolTable, 0u);
  EXPECT_TRUE(std::equal(kFixtureSymbolTable.begin(), kFixtureSymbolTable.end(),
                         output.begin() + after.pointerToSymbolTable));
  ExpectDebugDataFollowed(output);
  ExpectSameOutsideResources(input, output);
  ExpectConsistentHeader(output);
}

// Section data may share file bytes. The old tree's bytes then stay, since they
// are another section's too.
TEST_P(PeFixtureTest, KeepsTreeBytesThatAnotherSectionShares) {
  std::vector<std::uint8_t> input = MakePeFixture(Options());
  PeLayout layout = LayoutOrFail(input);
  std::uint32_t rsrcData = 0, relocHeader = 0;
  // Collects the file offset of the .rsrc data and the place of the .reloc header, so that the
  // header can be redirected.
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    if (std::strncmp(layout.sections[i].name, ".rsrc", 5) == 0) rsrcData = layout.sections[i].pointerToRawData;
    if (std::strncmp(layout.sections[i].name, ".reloc", 6) == 0)
      relocHeader = layout.sectionTableOffset + kPeSectionHeaderSize * static_cast<std::uint32_t>(i);
  }
  ASSERT_NE(relocHeader, 0u);
  // Field +20 of a section header is the file offset of its data. From here on .reloc and .rsrc
  // read the same 0x200 bytes, and removing the old tree would destroy the contents of .reloc.
  WriteLe32(&input, relocHeader + 20, rsrcData);
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  EXPECT_EQ(SectionData(output, ".reloc"), SectionData(input, ".reloc"));
  EXPECT_EQ(FindData(ReadOrFail(output), "TORRENT")->data, Bytes("d1:xe"));
  ExpectConsistentHeader(output);
}

TEST_P(PeFixtureTest, DropsTheCertificateTable) {
  PeFixtureOptions options = Options();
  options.withCertificate = true;
  options.withSymbolTable = true;
  std::vector<std::uint8_t> input = MakePeFixture(options);
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  ExpectConsistentHeader(output);
  // Clearing the directory is not enough, the bytes must be gone too. The search starts behind the
  // 8-byte certificate header, at the signature text, which occurs nowhere else in the fixture.
  EXPECT_EQ(std::search(output.begin(), output.end(), kFixtureCertificate.begin() + 8, kFixtureCertificate.end()),
            output.end());
  // The symbol table lies between the sections and the certificate, so it must survive the cut and
  // still be found through the header.
  EXPECT_TRUE(std::equal(kFixtureSymbolTable.begin(), kFixtureSymbolTable.end(),
                         output.begin() + LayoutOrFail(output).pointerToSymbolTable));
}

TEST_P(PeFixtureTest, GrowsFullHeadersForTheNewSection) {
  PeFixtureOptions options = Options();
  // The section table starts at 312 for PE32 and 328 for PE32+. That leaves room for (512 - 312) /
  // 40 = 5 or 184 / 40 = 4 headers; taking off .text, .rsrc and .reloc gives 2 or 1 padding
  // sections.
  std::uint32_t tableAt = 0x40 + 4 + 20 + (options.pe32Plus ? 240 : 224);
  options.paddingSections = static_cast<int>((0x200 - tableAt) / 40) - 3;  // table fills the 0x200 bytes
  std::vector<std::uint8_t> input = MakePeFixture(options);
  ASSERT_EQ(LayoutOrFail(input).sizeOfHeaders, 0x200u);
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  // One header more ends at 312 + 6 * 40 = 552, or 328 + 5 * 40 = 528. Either is past 512, so the
  // headers take a second unit of 0x200.
  EXPECT_EQ(LayoutOrFail(output).sizeOfHeaders, 0x400u);
  EXPECT_EQ(FindData(ReadOrFail(output), "TORRENT")->data, Bytes("d1:xe"));
  // The larger headers push the data of .text back in the file, so the debug entry's file offset
  // has to be adjusted here.
  ExpectDebugDataFollowed(output);
  ExpectSameOutsideResources(input, output);
  ExpectConsistentHeader(output);
}

TEST_P(PeFixtureTest, GivesAnImageWithoutResourcesItsFirstTree) {
  std::vector<std::uint8_t> input = MakePeFixture(Options());
  PeLayout layout = LayoutOrFail(input);
  // Only the directory entry is cleared; the .rsrc section and its bytes remain, as ordinary data
  // that nothing refers to.
  SetPeDataDirectory(&input, layout, kPeDirectoryResource, 0, 0);
  ASSERT_TRUE(ReadOrFail(input).empty());
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "Demo\\setup.exe", "d1:xe"));
  std::vector<PeResource> resources = ReadOrFail(output);
  // Just the three payload entries. The fixture's RCDATA must not come back, as the directory no
  // longer leads to it.
  ASSERT_EQ(resources.size(), 3u);
  EXPECT_EQ(FindData(resources, "INSTALLERNAME")->data, Bytes("Demo\\setup.exe"));
  // The section the directory no longer names is left as it was.
  EXPECT_EQ(LayoutOrFail(output).sections.size(), layout.sections.size() + 1);
  ExpectSameOutsideResources(input, output);
  ExpectConsistentHeader(output);
}

TEST_P(PeFixtureTest, PlacesTheTreeAfterSectionDataThatEndsOffTheFileAlignment) {
  std::vector<std::uint8_t> input = MakePeFixture(Options());
  PeLayout layout = LayoutOrFail(input);
  // Finds the section whose data lies furthest back in the file, which is .reloc in this fixture.
  // The ASSERT makes sure that it is not the resource section, whose data would itself be
  // replaced.
  std::size_t last = 0;
  for (std::size_t i = 0; i < layout.sections.size(); ++i)
    if (layout.sections[i].pointerToRawData > layout.sections[last].pointerToRawData) last = i;
  ASSERT_NE(std::string(layout.sections[last].name, 5), ".rsrc");
  // Field +16 of the header is the raw data size. For PE32 and PE32+ alike, .reloc starts at 0x600
  // and now ends at 0x7f5, so a tree placed straight after it would be misaligned.
  std::uint32_t sizeField = layout.sectionTableOffset + 40 * static_cast<std::uint32_t>(last) + 16;
  WriteLe32(&input, sizeField, layout.sections[last].sizeOfRawData - 11);  // data ends 11 bytes short
  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  PeLayout after = LayoutOrFail(output);
  EXPECT_EQ(after.sections.back().pointerToRawData % after.fileAlignment, 0u);
  EXPECT_EQ(FindData(ReadOrFail(output), "TORRENT")->data, Bytes("d1:xe"));
  ExpectConsistentHeader(output);
}

// No image reaches past 2 GiB of addresses: a tree that would is refused, whatever
// its size (summed in 64 bits, a payload of 4 GiB cannot wrap around to a small one).
TEST_P(PeFixtureTest, RefusesATreeThatWouldReachPast2GiB) {
  PeFixtureOptions options = Options();
  options.lastSectionEnd = 0x7FFFF000;  // the new section starts there: 4095 bytes of room
  std::vector<std::uint8_t> input = MakePeFixture(options);

  std::vector<std::uint8_t> output = PackOrFail(input, Payload("Demo", "", "d1:xe"));
  PeLayout after = LayoutOrFail(output);
  EXPECT_EQ(after.sections.back().virtualAddress, 0x7FFFF000u);
  EXPECT_LE(std::uint64_t{after.sections.back().virtualAddress} + after.sections.back().virtualSize, 0x7FFFFFFFu);
  ExpectConsistentHeader(output);

  output.clear();
  std::string error;
  EXPECT_FALSE(PlacePayloadInPe(input, Payload("Demo", "", std::string(4096, 'x')), &output, &error));
  EXPECT_NE(error.find("past 2 GiB"), std::string::npos) << error;
  EXPECT_TRUE(output.empty());
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeFixtureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Gives the two runs readable names in place of 0 and 1.
                           return info.param ? "Pe32Plus" : "Pe32";
                         });

TEST(PeMalformedTest, RefusesWithAClearReason) {
  // Default options: PE32 with .text, .rsrc and .reloc, raw data from 0x200 on.
  std::vector<std::uint8_t> good = MakePeFixture({});
  PeLayout layout = LayoutOrFail(good);
  std::uint32_t rsrc = 0;
  for (const PeSection& s : layout.sections)
    if (std::strncmp(s.name, ".rsrc", 5) == 0) rsrc = s.pointerToRawData;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
    // A part of the expected message, searched for in the error. It shows that the image was
    // refused for the intended reason and not by some other check.
    const char* reason;
  };
  std::vector<Case> cases;
  // The literal is split after \x7f because a hex escape takes in all hex digits that follow, and
  // E is one.
  cases.push_back({"an ELF file", Bytes("\x7f" "ELF and then some bytes, long enough to be read as a header......"),
                   "no MZ header"});
  // 0x42 bytes keep the DOS header and its pointer to 0x40, but only two bytes of the PE header.
  cases.push_back({"cut after the DOS header", {good.begin(), good.begin() + 0x42}, "PE header offset"});
  // Each case changes a single 32-bit value in a fresh copy of the good image, so the changes
  // never add up.
  auto broken = [&](const char* what, std::size_t at, std::uint32_t value, const char* reason) {
    std::vector<std::uint8_t> image = good;
    WriteLe32(&image, at, value);
    cases.push_back({what, image, reason});
  };
  broken("PE header offset past the end", 0x3c, 0x7fffff00, "PE header offset");
  // Turns the P of the signature into a Q: 0x4550 becomes 0x4551.
  broken("no PE signature", 0x40, 0x00004550 ^ 0x01, "no PE signature");
  broken("unknown optional header", layout.optionalHeaderOffset, 0x30b, "magic");
  broken("section data past the end", layout.sectionTableOffset + 20, 0x7ffff000, "outside the file");
  broken("resource subdirectory outside the section", rsrc + 20, 0x80000000u | 0x7ff0, "malformed resource tree");
  // Offset 0 is the root directory itself. A reader that followed it without limiting the depth
  // would never finish.
  broken("resource directory pointing at itself", rsrc + 20, 0x80000000u, "malformed resource tree");
  // The language entry of DATA/TORRENT gets the subdirectory bit, though the third level may only
  // lead to data entries.
  broken("a fourth level", rsrc + 0x50 + 20, 0x80000000u | 0x68, "malformed resource tree");
  broken("data outside the image", rsrc + 0xa0, 0x7fff0000, "malformed resource tree");
  const std::uint32_t lastSection = layout.sectionTableOffset + kPeSectionHeaderSize * (layout.sections.size() - 1);
  // 0x3000 + 0xfffffb00 wraps round to 0x2b00 in 32 bits, so the section would look harmless if
  // its end were not computed in a wider type.
  broken("a section reaching past 4 GiB", lastSection + 8, 0xfffffb00, "past 2 GiB");
  // The code section claiming the resource section's addresses: the new tree would
  // be read back through the code section's file data.
  broken("a section over the next one's addresses", layout.sectionTableOffset + 8, 0x2000, "sections overlap");
  broken("section data inside the headers", layout.sectionTableOffset + 20, 0x100, "inside the headers");
  // Two fields have to change, which is why this case does not go through broken: the section
  // alignment may not be smaller than the file alignment.
  std::vector<std::uint8_t> hugeAlignment = good;
  WriteLe32(&hugeAlignment, layout.optionalHeaderOffset + 32, 0x10000000);  // section alignment
  WriteLe32(&hugeAlignment, layout.optionalHeaderOffset + 36, 0x10000000);  // file alignment
  cases.push_back({"a file alignment of 256 MiB", hugeAlignment, "file alignment above 64 KiB"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> output;
    std::string error;
    EXPECT_FALSE(PlacePayloadInPe(c.image, Payload("Demo", "", "d1:xe"), &output, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused image must leave no partial output behind.
    EXPECT_TRUE(output.empty());
  }
}

// ---- The cross-built smoke program (the build presets windows-x86_64 and windows-i686 make it) ----

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, with no error of its own.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SmokeExe(const char* variable) {
  const char* path = std::getenv(variable);
  // An unset variable and an empty one both come out as an empty path, which the tests take as a
  // reason to skip.
  return path && *path ? path : "";
}

TEST(PeSmokeProgramTest, PacksWhatTheLinkerMade) {
  for (const char* variable : {"ZENDREL_SMOKE_EXE_X86_64", "ZENDREL_SMOKE_EXE_I686"}) {
    std::string path = SmokeExe(variable);
    if (path.empty()) {
      std::printf("%s not set: skipping that architecture\n", variable);
      // The other architecture is still tested; only this pass of the loop ends.
      continue;
    }
    SCOPED_TRACE(path);
    std::vector<std::uint8_t> input = ReadFileBytes(path);
    ASSERT_FALSE(input.empty());
    std::vector<PeResource> original = ReadOrFail(input);
    // What windres made from shell/resources/downloader.rc.
    EXPECT_NE(Find(original, PeResourceId(5), PeResourceId(103)), nullptr);
    EXPECT_NE(Find(original, PeResourceId(2), PeResourceName("BACKGROUND")), nullptr);
    EXPECT_NE(Find(original, PeResourceId(14), PeResourceId(1)), nullptr);
    EXPECT_NE(Find(original, PeResourceId(24), PeResourceId(1)), nullptr);

    std::vector<std::uint8_t> packed = PackOrFail(input, Payload("Smoke", "Smoke\\setup.exe", "d1:xe"));
    std::vector<PeResource> resources = ReadOrFail(packed);
    // Three more, so the input must not already hold any of the three payload entries.
    EXPECT_EQ(resources.size(), original.size() + 3);
    for (const PeResource& r : original) {
      // The lookup ignores the language, so this comparison relies on the program having each type
      // and name in one language only.
      const PeResource* kept = Find(resources, r.type, r.name);
      ASSERT_NE(kept, nullptr) << PeResourceKeyText(r.type) << " " << PeResourceKeyText(r.name);
      EXPECT_EQ(kept->data, r.data);
      EXPECT_EQ(kept->language, r.language);
    }
    ExpectSameOutsideResources(input, packed);
    ExpectConsistentHeader(packed);
    // The linker's .rsrc sits before .reloc: its bytes go, the file grows by the payload only.
    EXPECT_LT(packed.size(), input.size() + 0x2000);
  }
}

TEST(PeSmokeProgramTest, PackedProgramReadsItsPayloadUnderWine) {
  std::string path = SmokeExe("ZENDREL_SMOKE_EXE_X86_64");
  if (path.empty() || !WineAvailable()) GTEST_SKIP() << "needs ZENDREL_SMOKE_EXE_X86_64 and wine64";

  // Odd sizes, a NUL, every byte value: what the loader hands back must be exact.
  std::string torrent =
      "d8:announce27:http://127.0.0.1:1/announce4:infod6:lengthi12e4:name9:smoke.txt"
      "12:piece lengthi16384e6:pieces20:" + std::string("\x2f\xda\x84\x77\x46\x61\x3d\x16\x3e\xd5"
                                                        "\xfc\x5d\x1c\x38\xb9\x6d\x39\xfc\x96\xb3", 20) + "ee";
  // An explicit length again: 5 + 1 + 4 = 10 bytes, with the NUL inside the name.
  std::string name("Smoke\0Test", 10);
  std::string installer;
  // Starts at 1 and is cut to 253 bytes, an odd length. As each byte differs from its neighbours,
  // a lost or shifted one would show.
  for (int i = 1; i < 256; ++i) installer += static_cast<char>(i);
  installer.resize(253);
  std::vector<std::uint8_t> packed = PackOrFail(ReadFileBytes(path), Payload(name, installer, torrent));

  WineRun run = RunUnderWine(packed, 180);
  ASSERT_TRUE(run.started) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("smoke OK"), std::string::npos) << run.output;
  // The info-hash is the SHA-1 of the bencoded info dictionary, so a change inside it needs a new
  // value here, while a change to the announce address does not.
  EXPECT_NE(run.output.find("TORRENT info-hash 51c05cde8ee3a83d18f338811258da94caef6691"), std::string::npos)
      << run.output;
  // The files hold the payload as the running program read it. They are compared byte for byte, as
  // printed output would not show a NUL or a missing last byte reliably.
  EXPECT_EQ(run.files["PROJECTNAME.bin"], name);
  EXPECT_EQ(run.files["INSTALLERNAME.bin"], installer);
  EXPECT_EQ(run.files["TORRENT.bin"], torrent);
}

}  // namespace
