#include "testbed/seeder/dataset.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// A setup.exe that runs on a POSIX test machine and leaves a marker beside itself.
// Like a real installer it takes a moment before it does anything, so that it is
// still running when the program that started it has gone.
const char kSetupScript[] =
    "#!/bin/sh\n"
    "# test installer: leaves a marker file next to itself\n"
    "sleep 1\n"
    "echo \"installed $*\" > \"$(dirname \"$0\")/setup-ran.marker\"\n";

bool MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Deterministic bytes that differ from file to file (xorshift seeded by the path).
bool WriteGeneratedFile(const std::string& fullPath, const std::string& seedText, std::uint64_t size) {
  FILE* f = std::fopen(fullPath.c_str(), "wb");
  if (!f) return false;
  std::uint64_t state = 1469598103934665603ull;
  for (char c : seedText) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::vector<unsigned char> block(1 << 16);
  bool ok = true;
  for (std::uint64_t written = 0; ok && written < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = static_cast<unsigned char>(state >> 24);
    }
    ok = std::fwrite(block.data(), 1, n, f) == n;
    written += n;
  }
  return (std::fclose(f) == 0) && ok;
}

}  // namespace

std::vector<DatasetFile> DatasetFiles(std::uint64_t largeBytes) {
  return {
      {"setup.exe", sizeof kSetupScript - 1},
      {"readme.txt", 1},
      {"data/archive.bin", largeBytes},
      {"data/odd size.bin", 1048577},
      {"data/tiny.bin", 777},
      {"extras/notes+more.txt", 4194303},
  };
}

bool WriteDataset(const std::string& parent, const std::string& name, std::uint64_t largeBytes,
                  const std::string& salt) {
  std::string top = parent + "/" + name;
  for (const DatasetFile& file : DatasetFiles(largeBytes)) {
    std::string full = top + "/" + file.path;
    if (!MakeFolders(full.substr(0, full.rfind('/')))) return false;
    if (file.path == "setup.exe") {
      FILE* f = std::fopen(full.c_str(), "wb");
      if (!f) return false;
      bool ok = std::fwrite(kSetupScript, 1, file.size, f) == file.size;
      if (std::fclose(f) != 0 || !ok || chmod(full.c_str(), 0755) != 0) return false;
    } else if (!WriteGeneratedFile(full, salt + file.path, file.size)) {
      return false;
    }
  }
  return true;
}
