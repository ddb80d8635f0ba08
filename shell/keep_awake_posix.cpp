// The request not to sleep for lack of input, as logind's idle inhibitor: a
// systemd-inhibit child holds the lock for as long as its command, cat, reads a
// pipe that only this process writes to. Closing the pipe ends both and releases
// the lock; so does the end of this process, however it ends.
//
// Where there is no system bus or no systemd-inhibit, nothing happens, and no
// child's message ever reaches the terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "driver/payload.h"
#include "shell/keep_awake.h"

extern char** environ;

namespace {

const char kDefaultSystemBus[] = "/run/dbus/system_bus_socket";

pid_t inhibitorProcess = -1;
int inhibitorPipe = -1;  // the write end; closing it releases the lock

// The system bus's socket, from DBUS_SYSTEM_BUS_ADDRESS ("unix:path=...") or the
// usual place; empty when the address names no socket file.
std::string SystemBusSocket() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) return kDefaultSystemBus;
  const char kPrefix[] = "unix:path=";
  if (std::strncmp(address, kPrefix, sizeof kPrefix - 1) != 0) return "";
  std::string path(address + sizeof kPrefix - 1);
  return path.substr(0, path.find(','));
}

bool SystemBusIsThere() {
  std::string socket = SystemBusSocket();
  struct stat st {};
  return !socket.empty() && stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

void Request() {
  if (!SystemBusIsThere()) return;
  std::string inhibit = FindOnPath("systemd-inhibit");
  if (inhibit.empty()) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  std::string who = std::string(projectName) + " Downloader";
  std::string whoArgument = "--who=" + who;
  char* argv[] = {const_cast<char*>(inhibit.c_str()), const_cast<char*>("--what=idle"),
                  const_cast<char*>("--mode=block"), whoArgument.data(),
                  const_cast<char*>("--why=Downloading"), const_cast<char*>("cat"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Nothing else of this process (its sockets, the project lock) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A group of its own: Ctrl+C at the terminal is a key for this program, not a
  // signal that should end the lock's holder first.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid;
  bool started = posix_spawn(&pid, inhibit.c_str(), &actions, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (!started) {
    close(ends[1]);
    return;
  }
  inhibitorProcess = pid;
  inhibitorPipe = ends[1];
}

void Release() {
  if (inhibitorPipe >= 0) close(inhibitorPipe);
  inhibitorPipe = -1;
  if (inhibitorProcess < 0) return;
  // cat ends at once on the closed pipe and the holder right after it; one that
  // does not is left to end with this process rather than hold up the window.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(inhibitorProcess, nullptr, WNOHANG) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  inhibitorProcess = -1;
}

}  // namespace

void KeepSystemAwake(bool awake) {
  if (awake && inhibitorPipe < 0)
    Request();
  else if (!awake)
    Release();
}
