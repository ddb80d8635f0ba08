#include "tools/pack/pack_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool CanReadFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, const std::string& like,
                         std::string* error) {
  struct stat likeStat {};
  mode_t mode = stat(like.c_str(), &likeStat) == 0 ? likeStat.st_mode & 07777 : 0644;
  std::string temp = FolderOf(path) + "/.zendrel-pack-XXXXXX";
  int fd = mkstemp(temp.data());
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) {
    ok = ok && fsync(fd) == 0 && fchmod(fd, mode) == 0;
    ok = (close(fd) == 0) && ok && std::rename(temp.c_str(), path.c_str()) == 0;
  }
  int reason = errno;
  if (!ok && fd >= 0) unlink(temp.c_str());
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(reason);
  return ok;
}

void PrintError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
