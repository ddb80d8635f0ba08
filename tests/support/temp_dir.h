// A private folder for one test, removed with everything in it afterwards.
#pragma once
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FilesEqual(const std::string& a, const std::string& b);
// Every regular file below root, as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& root);
// Empty when both folders hold the same files with the same bytes; otherwise what differs.
std::string FolderDifference(const std::string& expected, const std::string& actual);
// The bytes of every regular file below root.
long long TotalFileBytes(const std::string& root);
