/*
 * Assembles a small Windows PE file in memory, field by field, for tests. MakePeFixture first
 * collects the sections with their load addresses, then works out the file offsets, and only then
 * allocates the image and writes headers, section contents and trailing data. The image starts
 * zero-filled, so fields that are not written read as zero. Positions come in two kinds that must
 * not be mixed: RVAs, which count from the loaded image's base, and offsets in the file.
 */
#include "tests/windows/pe_fixture.h"

#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// Directly after the 64-byte DOS header; there is no DOS stub program.
constexpr std::uint32_t kPeOffset = 0x40;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Little-endian, as PE fields are; bits of v above the low 16 are dropped. The vector does not
// grow: at + 1 must lie inside it.
void Put16(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
  (*b)[at] = static_cast<std::uint8_t>(v);
  (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutBytes(std::vector<std::uint8_t>* b, std::size_t at, const std::vector<std::uint8_t>& v) {
  std::memcpy(b->data() + at, v.data(), v.size());
}

// A section before it has a place in the file. Its file offset is worked out later and kept in
// rawAt under the same index. The name must fit the 8 bytes of a section header.
struct Section {
  const char* name;
  std::vector<std::uint8_t> raw;  // a multiple of the file alignment
  std::uint32_t virtualAddress;
  std::uint32_t characteristics;
};

// The resource tree, written out by hand (independent of the code under test):
// DATA/TORRENT/0x0400 and #10/#1/0x0409, named type first.
std::vector<std::uint8_t> ResourceSection(std::uint32_t rva) {
  std::vector<std::uint8_t> s(kFileAlignment, 0);
  // Root: one named entry, one numbered entry.
  Put16(&s, 12, 1);
  // A directory is a 16-byte header, with the named count at 12 and the numbered count at 14,
  // followed by 8-byte entries. The root with two entries thus ends at 0x20, where the DATA
  // directory starts; with one entry each, the next ones start at 0x38, 0x50 and 0x68.
  Put16(&s, 14, 1);
  // The high bit marks an offset to a name in an entry's first field and an offset to a
  // subdirectory in its second. Both count from the start of the section.
  Put32(&s, 16, 0x80000000u | 0x80);  // name "DATA"
  Put32(&s, 20, 0x80000000u | 0x20);
  Put32(&s, 24, 10);                  // RT_RCDATA
  Put32(&s, 28, 0x80000000u | 0x38);
  // DATA: one named entry "TORRENT".
  Put16(&s, 0x20 + 12, 1);
  Put32(&s, 0x20 + 16, 0x80000000u | 0x8a);
  Put32(&s, 0x20 + 20, 0x80000000u | 0x50);
  // #10: one numbered entry, 1.
  Put16(&s, 0x38 + 14, 1);
  Put32(&s, 0x38 + 16, 1);
  Put32(&s, 0x38 + 20, 0x80000000u | 0x68);
  // Language directories.
  Put16(&s, 0x50 + 14, 1);
  Put32(&s, 0x50 + 16, 0x0400);
  // No high bit: this leads to a data entry, not to another directory.
  Put32(&s, 0x50 + 20, 0xa0);
  Put16(&s, 0x68 + 14, 1);
  Put32(&s, 0x68 + 16, 0x0409);
  Put32(&s, 0x68 + 20, 0xb0);
  // Names: length, then UTF-16 code units.
  const char* names[] = {"DATA", "TORRENT"};
  std::size_t at = 0x80;
  for (const char* name : names) {
    Put16(&s, at, static_cast<std::uint32_t>(std::strlen(name)));
    for (std::size_t i = 0; name[i]; ++i) Put16(&s, at + 2 + 2 * i, static_cast<unsigned char>(name[i]));
    // Names have no terminator. "DATA" takes 2 + 8 bytes, so "TORRENT" lands at 0x8a, the offset
    // its entry above names.
    at += 2 + 2 * std::strlen(name);
  }
  // Data entries and data.
  Put32(&s, 0xa0, rva + 0xc0);
  Put32(&s, 0xa4, static_cast<std::uint32_t>(kFixtureOldTorrent.size()));
  PutBytes(&s, 0xc0, kFixtureOldTorrent);
  // Unlike the offsets in the tree, a data entry holds an RVA, so it depends on where the section
  // is loaded.
  Put32(&s, 0xb0, rva + 0xe0);
  Put32(&s, 0xb4, static_cast<std::uint32_t>(kFixtureRcdata.size()));
  Put32(&s, 0xb8, 1252);
  PutBytes(&s, 0xe0, kFixtureRcdata);
  return s;
}

}  // namespace

// These vectors are filled at program start, so MakePeFixture must not be called while another
// source file's globals are being initialized.
const std::vector<std::uint8_t> kFixtureOldTorrent = Bytes("d3:old7:torrente");
// Listed byte by byte because the NUL in the middle would end a literal passed to Bytes.
const std::vector<std::uint8_t> kFixtureRcdata = {'h', 'e', 'l', 'l', 'o', 0, 'w', 'o', 'r', 'l', 'd'};
const std::vector<std::uint8_t> kFixtureDebugData = Bytes("RSDS fixture debug data");
const std::vector<std::uint8_t> kFixtureSymbolTable = Bytes("SYMBOLS: two records of eighteen bytes\x04\0\0\0");
const std::vector<std::uint8_t> kFixtureCertificate = [] {
  std::vector<std::uint8_t> signature = Bytes("not a real signature");
  // The length field counts the 8-byte header too: 8 + 20 = 28.
  std::vector<std::uint8_t> c(8 + signature.size(), 0);
  Put32(&c, 0, static_cast<std::uint32_t>(c.size()));  // dwLength
  Put16(&c, 4, 0x0200);    // WIN_CERT_REVISION_2_0
  Put16(&c, 6, 0x0002);    // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  PutBytes(&c, 8, signature);
  return c;
}();

std::vector<std::uint8_t> MakePeFixture(const PeFixtureOptions& options) {
  const std::uint32_t code = 0x60000020, data = 0x40000040, discardable = 0x42000040;
  std::vector<Section> sections;
  // The first page belongs to the headers. Each section has 0x200 bytes of content, so one page
  // per section is enough.
  std::uint32_t rva = kSectionAlignment;

  // Code: a `ret`, a debug directory entry at 0x100 pointing at data at 0x180.
  std::vector<std::uint8_t> text(kFileAlignment, 0);
  text[0] = 0xc3;
  sections.push_back({".text", text, rva, code});
  rva += kSectionAlignment;
  for (int i = 0; i < options.paddingSections; ++i) {
    // Each padding section has its own fill byte, 0xa0 for the first and 0xa1 for the second,
    // which tells them apart.
    std::vector<std::uint8_t> pad(kFileAlignment, static_cast<std::uint8_t>(0xa0 + i));
    sections.push_back({".pad", pad, rva, data});
    rva += kSectionAlignment;
  }
  std::size_t resourceIndex = sections.size();
  sections.push_back({".rsrc", ResourceSection(rva), rva, data});
  rva += kSectionAlignment;
  if (options.relocationsAfterResources) {
    std::vector<std::uint8_t> reloc(kFileAlignment, 0);
    Put32(&reloc, 0, kSectionAlignment);         // page of .text
    // An 8-byte block header and two 2-byte entries; the second stays zero and is padding.
    Put32(&reloc, 4, 12);                        // block size
    // The type is in the top 4 bits, the offset in the page below it: 0xa010 for a 64-bit address,
    // 0x3010 for a 32-bit one.
    Put16(&reloc, 8, (options.pe32Plus ? 10u : 3u) << 12 | 0x10);
    sections.push_back({".reloc", reloc, rva, discardable});
    rva += kSectionAlignment;
  }

  // 16 data directories of 8 bytes after 112 or 96 bytes of fixed fields.
  std::uint32_t optionalSize = options.pe32Plus ? 240 : 224;
  std::uint32_t tableAt = kPeOffset + 4 + 20 + optionalSize;
  // Rounded up to the file alignment. For PE32+ the table starts at 328, so four sections end at
  // 488 and give 512, while five end at 528 and give 1024.
  std::uint32_t headers = ((tableAt + 40 * static_cast<std::uint32_t>(sections.size())) + kFileAlignment - 1) /
                          kFileAlignment * kFileAlignment;
  std::uint32_t fileEnd = headers;
  std::vector<std::uint32_t> rawAt;
  for (const Section& s : sections) {
    rawAt.push_back(fileEnd);
    fileEnd += static_cast<std::uint32_t>(s.raw.size());
  }
  std::uint32_t symbolsAt = fileEnd;
  if (options.withSymbolTable) fileEnd += static_cast<std::uint32_t>(kFixtureSymbolTable.size());
  // The certificate table must start on a multiple of 8: an end of 0x601 becomes 0x608.
  std::uint32_t certificateAt = (fileEnd + 7) / 8 * 8;
  if (options.withCertificate) fileEnd = certificateAt + static_cast<std::uint32_t>(kFixtureCertificate.size());

  std::vector<std::uint8_t> image(fileEnd, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 0x3c, kPeOffset);
  std::memcpy(&image[kPeOffset], "PE\0\0", 4);
  std::uint32_t coff = kPeOffset + 4;
  Put16(&image, coff, options.pe32Plus ? 0x8664 : 0x014c);
  Put16(&image, coff + 2, static_cast<std::uint32_t>(sections.size()));
  if (options.withSymbolTable) {
    Put32(&image, coff + 8, symbolsAt);
    Put32(&image, coff + 12, 2);
  }
  Put16(&image, coff + 16, optionalSize);
  Put16(&image, coff + 18, options.pe32Plus ? 0x0022 : 0x0102);

  std::uint32_t opt = coff + 20;
  Put16(&image, opt, options.pe32Plus ? 0x20b : 0x10b);
  Put32(&image, opt + 4, kFileAlignment);                     // size of code
  // Size of initialized data: the sections other than .text, 0x200 bytes each.
  Put32(&image, opt + 8, kFileAlignment * (static_cast<std::uint32_t>(sections.size()) - 1));
  Put32(&image, opt + 16, kSectionAlignment);                 // entry point
  Put32(&image, opt + 20, kSectionAlignment);                 // base of code
  // PE32+ has a 64-bit image base at 24, here 0x140000000; PE32 has a 32-bit one at 28. The fields
  // from 32 to 70 sit at the same offsets in both.
  if (options.pe32Plus) {
    Put32(&image, opt + 24, 0x40000000);                      // image base, low half
    Put32(&image, opt + 28, 0x1);
  } else {
    Put32(&image, opt + 28, 0x400000);
  }
  Put32(&image, opt + 32, kSectionAlignment);
  Put32(&image, opt + 36, kFileAlignment);
  Put16(&image, opt + 40, 6);
  Put16(&image, opt + 48, 6);
  Put32(&image, opt + 56, rva);                               // size of image
  Put32(&image, opt + 60, headers);
  Put16(&image, opt + 68, 2);                                 // GUI
  Put16(&image, opt + 70, 0x8140);                            // dynamic base, NX, terminal server
  std::uint32_t directories = opt + (options.pe32Plus ? 112 : 96);
  Put32(&image, directories - 4, 16);
  // Taken only now that no more sections are added, since push_back may move the elements.
  const Section& resources = sections[resourceIndex];
  Put32(&image, directories + 8 * 2, resources.virtualAddress);
  // Covers the tree and its data, which ends at 0xeb.
  Put32(&image, directories + 8 * 2 + 4, 0xf0);
  if (options.relocationsAfterResources) {
    Put32(&image, directories + 8 * 5, sections.back().virtualAddress);
    Put32(&image, directories + 8 * 5 + 4, 12);
  }
  Put32(&image, directories + 8 * 6, kSectionAlignment + 0x100);
  Put32(&image, directories + 8 * 6 + 4, 28);
  if (options.withCertificate) {
    // This directory holds a file offset, not an RVA, because certificates are not loaded with the
    // image.
    Put32(&image, directories + 8 * 4, certificateAt);
    Put32(&image, directories + 8 * 4 + 4, static_cast<std::uint32_t>(kFixtureCertificate.size()));
  }

  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    std::uint32_t at = tableAt + 40 * static_cast<std::uint32_t>(i);
    std::memcpy(&image[at], s.name, std::strlen(s.name));
    Put32(&image, at + 8, static_cast<std::uint32_t>(s.raw.size()));
    Put32(&image, at + 12, s.virtualAddress);
    Put32(&image, at + 16, static_cast<std::uint32_t>(s.raw.size()));
    Put32(&image, at + 20, rawAt[i]);
    Put32(&image, at + 36, s.characteristics);
    PutBytes(&image, rawAt[i], s.raw);
  }
  // The debug directory entry (CodeView) inside .text, naming its data by RVA and by file offset.
  std::uint32_t debugEntry = rawAt[0] + 0x100;
  // Must come after the loop above, which copies .text with zeros in this place.
  Put32(&image, debugEntry + 12, 2);
  Put32(&image, debugEntry + 16, static_cast<std::uint32_t>(kFixtureDebugData.size()));
  Put32(&image, debugEntry + 20, kSectionAlignment + 0x180);
  // With headers of 0x200 bytes the same data is at RVA 0x1180 and at file offset 0x380.
  Put32(&image, debugEntry + 24, rawAt[0] + 0x180);
  PutBytes(&image, rawAt[0] + 0x180, kFixtureDebugData);

  if (options.withSymbolTable) PutBytes(&image, symbolsAt, kFixtureSymbolTable);
  if (options.withCertificate) PutBytes(&image, certificateAt, kFixtureCertificate);
  if (options.lastSectionEnd) {
    std::uint32_t at = tableAt + 40 * (static_cast<std::uint32_t>(sections.size()) - 1);
    // Only the sizes in memory change, not the file's length. With the last section at 0x2000, an
    // end of 0x5000 gives a virtual size of 0x3000. An end below the section's address would wrap
    // around, and the value is stored without rounding.
    Put32(&image, at + 8, options.lastSectionEnd - sections.back().virtualAddress);
    Put32(&image, opt + 56, options.lastSectionEnd);  // size of image
  }
  return image;
}
