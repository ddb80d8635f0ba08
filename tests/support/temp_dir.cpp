/*
 * Gives each test a folder of its own and the file helpers to fill, read and compare it. The
 * comparisons build on ListFiles and ReadFileBytes, which load whole files and treat a missing
 * path as empty rather than as an error.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zendrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in pattern and creates the folder for its
  // owner only.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Helpers that drop privileges (the tracker) must be able to enter it.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw on file system errors, which would end the
  // program in a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Replaces earlier content. The temporary stream closes at the end of the statement, so the next
  // line can already read the file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two missing files do not count as equal.
bool FilesEqual(const std::string& a, const std::string& b) {
  return fs::exists(a) && fs::exists(b) && ReadFileBytes(a) == ReadFileBytes(b);
}

std::vector<std::string> ListFiles(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Empty subfolders are not noticed, because ListFiles names regular files only. Both lists are
// sorted, so they compare directly.
std::string FolderDifference(const std::string& expected, const std::string& actual) {
  std::vector<std::string> files = ListFiles(expected);
  if (ListFiles(actual) != files) return "the folders do not hold the same files";
  std::string difference;
  for (const std::string& file : files)
    if (!FilesEqual(expected + "/" + file, actual + "/" + file)) difference += file + " differs; ";
  return difference;
}

long long TotalFileBytes(const std::string& root) {
  long long total = 0;
  for (const std::string& file : ListFiles(root)) total += static_cast<long long>(fs::file_size(root + "/" + file));
  return total;
}
