/*
 * Tests a folder by creating a real file in it, then compares the free space with one block; the
 * first step that fails supplies the reason through Refuse.
 */
#include "platform/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Less than one of the engine's 16 KiB blocks: nothing more can be written.
const unsigned long long kLeastUsefulRoom = 16384;

bool Refuse(int error, char* reason, std::size_t size) {
  std::snprintf(reason, size, "%s", std::strerror(error));
  return false;
}

}  // namespace

bool FolderTakesFiles(const char* folder, char* reason, std::size_t size) {
  std::string probe = std::string(folder) + "/.zendrel-write-test-" + std::to_string(getpid());
  // O_EXCL turns an existing file of that name into an error instead of opening it, so the unlink
  // below removes only a file made here.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Refuse(errno, reason, size);
  close(fd);
  unlink(probe.c_str());
  struct statvfs room {};
  // A statvfs call that fails is not held against the folder.
  if (statvfs(folder, &room) == 0 &&
      static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < kLeastUsefulRoom)
    return Refuse(ENOSPC, reason, size);
  return true;
}

bool FolderExists(const char* path) {
  struct stat about {};
  return stat(path, &about) == 0 && S_ISDIR(about.st_mode);
}
