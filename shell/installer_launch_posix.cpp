// Starting the installer: like a launch through the Windows shell, which starts an
// .exe whatever its attributes, the file is made executable for its owner and run.
// Nothing waits for it; the result says only whether it was started. (The engine's
// plain-file storage does not apply the torrent's executable attribute to the files
// it writes.) Like an installer the Windows shell starts, it outlives this program:
// it runs in a session of its own, so that the hang-up a terminal sends when this
// program leads its session and exits does not end it.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/installer_launch.h"
#include "shell/terminal_input.h"

extern char** environ;

bool LaunchInstaller(const char* path) {
  std::string file(path);
  for (char& c : file)
    if (c == '\\') c = '/';
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (access(file.c_str(), X_OK) != 0 && chmod(file.c_str(), st.st_mode | S_IXUSR) != 0) return false;

  // The installer gets the terminal as the person left it, and the default
  // handling of the signals this program ignores.
  EndKeyInput();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  char* argv[] = {file.data(), nullptr};
  pid_t pid;
  bool started = posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  return started;
}
