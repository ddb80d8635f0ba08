// The embedded payload as the Windows bindings read it: DATA resources found with
// FindResourceA and friends in packed copies of an executable, loaded as image
// resource files. The size limits of each item, the order of the checks and the
// exact messages; the error box is recorded instead of shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libtorrent/hasher.hpp>

#include "driver/payload.h"
#include "tests/support/payload_cases.h"
#include "driver/torrent_metadata.h"
#include "tests/support/fake_error_box.h"
#include "tools/pe/pe_resources.h"

namespace {

// Prefixes the text with its length in bytes, so "setup.exe" becomes "9:setup.exe". The length
// comes from size(), not from a terminator, so raw hash bytes that include zeros pass through
// whole.
std::string Bencoded(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A torrent of one 11-byte file, Demo\setup.exe, and its info-hash.
struct SmallTorrent {
  std::string bytes;
  // The 20 raw SHA-1 bytes, not hex digits.
  std::string infoHash;
};

SmallTorrent MakeTorrent() {
  // Eleven bytes fit in one 16384-byte piece, so a single SHA-1 of the whole content is the
  // complete piece list.
  const std::string content = "hello world";
  lt::sha1_hash piece = lt::hasher(content.data(), static_cast<int>(content.size())).final();
  // Bencoded dictionaries need their keys in sorted order: files, name, piece length, pieces, and
  // length before path inside the file entry. The "eee" closes the path list, the file's
  // dictionary and the files list, in that order.
  std::string info = "d5:filesld6:lengthi" + std::to_string(content.size()) + "e4:pathl" + Bencoded("setup.exe") +
                     "eee4:name4:Demo12:piece lengthi16384e6:pieces" +
                     Bencoded(std::string(piece.data(), piece.size())) + "e";
  // The info-hash covers exactly the bencoded info dictionary, so it is taken before the outer
  // "d4:info" and final "e" are put around it.
  lt::sha1_hash hash = lt::hasher(info.data(), static_cast<int>(info.size())).final();
  return {"d4:info" + info + "e", std::string(hash.data(), hash.size())};
}

// Reads in binary mode so that no line-end translation alters the image; a file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string OwnPath() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// The process id keeps test programs running at the same time apart; within one process the caller
// must pick distinct names. GetTempPathA ends its result with a backslash, so none is added here.
std::string TempFile(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "zendrel-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

class EmbeddedPayload : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one torrent and one image; a test that
  // changes either must put it back.
  static void SetUpTestSuite() {
    torrent_ = MakeTorrent();
    image_ = ReadFile(OwnPath());
  }

  // A copy of this test program carrying exactly the given DATA items (with no
  // limits checked), written to a file of its own.
  static std::string PackedCopy(const PayloadCase& c, const std::string& file) {
    // The list begins with what the image already carries, and the DATA items are appended to it.
    // ResourceBytesAreFoundOnlyAsDataItems relies on this to bring its extra item into the copy.
    std::vector<PeResource> resources;
    std::string error;
    EXPECT_TRUE(ReadPeResources(image_, &resources, &error)) << error;
    // kAbsent adds no entry at all, kValid stands for the generated torrent, and other values are
    // packed byte for byte without a terminator.
    auto add = [&](const char* itemName, const std::string& value) {
      if (value == kAbsent) return;
      const std::string& bytes = value == kValid ? torrent_.bytes : value;
      PeResource r;
      r.type = PeResourceName("DATA");
      r.name = PeResourceName(itemName);
      r.language = kPayloadLanguage;
      r.data.assign(bytes.begin(), bytes.end());
      resources.push_back(std::move(r));
    };
    add("PROJECTNAME", c.name);
    add("INSTALLERNAME", c.installer);
    add("TORRENT", c.torrent);
    std::vector<std::uint8_t> packed;
    EXPECT_TRUE(ReplacePeResources(image_, resources, &packed, &error)) << error;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller loads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                static_cast<std::streamsize>(packed.size()));
    return file;
  }

  static SmallTorrent torrent_;
  static std::vector<std::uint8_t> image_;
};

SmallTorrent EmbeddedPayload::torrent_;
std::vector<std::uint8_t> EmbeddedPayload::image_;

TEST_F(EmbeddedPayload, FillsTheTextsWithinTheirLimitsAndShowsTheMessages) {
  int index = 0;
  for (const PayloadCase& c : kPayloadCases) {
    SCOPED_TRACE(c.what);
    std::string file = PackedCopy(c, TempFile("payload-" + std::to_string(index++) + ".exe"));
    // Mapped as data, the copy runs no code, and its resources can still be looked up through the
    // handle.
    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "LoadLibraryExA failed: " << GetLastError();
    // These buffers and the recorded boxes outlive a case, so they are cleared to keep one case's
    // results from satisfying the next.
    std::memset(projectName, 0, sizeof projectName);
    std::memset(installerName, 0, sizeof installerName);
    errorBoxes.clear();

    bool loaded = LoadEmbeddedPayload(module);

    EXPECT_EQ(loaded, c.shown == Shown::Nothing);
    EXPECT_EQ(projectName, c.expectedProjectName);
    EXPECT_EQ(installerName, c.expectedInstallerName);
    const char* message = c.shown == Shown::ProjectMessage ? kProjectNameMissing
                          : c.shown == Shown::TorrentMessage ? kTorrentMissing : nullptr;
    // Comparing whole lists also checks the count: a second box, or one where none is expected,
    // fails the case.
    EXPECT_EQ(errorBoxes, message ? std::vector<std::string>{std::string("ZendrelDownloader Error: ") + message}
                                  : std::vector<std::string>{});
    // The module is released first because Windows refuses to delete a file that is still mapped.
    FreeLibrary(module);
    DeleteFileA(file.c_str());
  }
}

TEST_F(EmbeddedPayload, TheTorrentIdIsTheInfoHashOfTheEmbeddedTorrent) {
  PayloadCase c{"valid", "Demo", "Demo\\setup.exe", kValid, Shown::Nothing, "Demo", "Demo\\setup.exe"};
  std::string file = PackedCopy(c, TempFile("hash.exe"));
  HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(LoadEmbeddedPayload(module));
  FreeLibrary(module);
  DeleteFileA(file.c_str());
  std::uint8_t hash[20];
  // Called after the module is unloaded and its file deleted, so the hash has to come from what
  // LoadEmbeddedPayload kept.
  TorrentInfoHash(hash);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(hash), 20), torrent_.infoHash);
}

// The resource calls themselves: sizes as packed, a name that is not there, and
// items of another type with the same name that must not be taken.
TEST_F(EmbeddedPayload, ResourceBytesAreFoundOnlyAsDataItems) {
  // Only the three item values matter here, as PackedCopy reads nothing else from the case and
  // LoadEmbeddedPayload is not called.
  PayloadCase c{"sizes", Repeat('N', 255), "Demo\\setup.exe", kValid, Shown::Nothing, "", ""};
  std::vector<PeResource> resources;
  std::string error;
  ASSERT_TRUE(ReadPeResources(image_, &resources, &error)) << error;
  PeResource other;
  other.type = PeResourceName("OTHER");
  other.name = PeResourceName("INSTALLERNAME");
  other.language = kPayloadLanguage;
  other.data.assign(3, 'x');
  resources.push_back(other);
  std::vector<std::uint8_t> withOther;
  ASSERT_TRUE(ReplacePeResources(image_, resources, &withOther, &error)) << error;
  // PackedCopy builds from image_, so the image with the OTHER item takes its place for one call;
  // the second swap restores the original for the other tests.
  image_.swap(withOther);
  // With no DATA item of this name, the OTHER one is the only INSTALLERNAME in the file, and a
  // lookup that ignored the type would return it.
  c.installer = kAbsent;
  std::string file = PackedCopy(c, TempFile("sizes.exe"));
  image_.swap(withOther);

  HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  FoundResource name = FindDataResource(module, "PROJECTNAME");
  ASSERT_NE(name, nullptr);
  std::uint32_t size = 0;
  const void* bytes = LoadResourceBytes(module, name, &size);
  // Exactly the 255 packed bytes, with no terminator counted, which is why the comparison below
  // passes the size explicitly.
  EXPECT_EQ(size, 255u);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), Repeat('N', 255));
  FoundResource torrent = FindDataResource(module, "TORRENT");
  ASSERT_NE(torrent, nullptr);
  EXPECT_EQ(DataResourceSize(module, torrent), torrent_.bytes.size());
  EXPECT_EQ(FindDataResource(module, "INSTALLERNAME"), nullptr) << "an item of another type was taken";
  EXPECT_EQ(FindDataResource(module, "MISSING"), nullptr);
  FreeLibrary(module);
  DeleteFileA(file.c_str());
}

}  // namespace
