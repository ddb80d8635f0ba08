// The project lock as a file in the user's runtime folder ($XDG_RUNTIME_DIR, or a
// folder of this user's own below /tmp), held with flock: the kernel lets go of it
// when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/project_lock.h"

namespace {

// Where the lock files go; empty when there is no folder fit for them.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  // Without a runtime folder: one of this user's own, which nobody else can write.
  std::string folder = "/tmp/zendrel-downloader-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0)
    return "";
  return folder;
}

std::string LockPath(const std::uint8_t* torrentId) {
  std::string folder = LockFolder();
  if (folder.empty()) return "";
  char hex[41];
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", torrentId[i]);
  return folder + "/zendrel-downloader-" + hex + ".lock";
}

}  // namespace

bool TakeProjectLock(const std::uint8_t* torrentId) {
  std::string path = LockPath(torrentId);
  if (path.empty()) return true;
  // Close-on-exec: the installer this program starts outlives it and must not hold the lock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open, and so held, until the process ends
  bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return !heldElsewhere;
}

// A terminal has no window that could be brought to the front.
void ShowProjectLockHolder(const std::uint8_t*) {
  std::printf("This project's downloader is already running.\n");
  std::fflush(stdout);
}
