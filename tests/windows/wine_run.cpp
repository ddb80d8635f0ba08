#include "tests/windows/wine_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/personality.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

const char kWine64[] = "/usr/lib/wine/wine64";
const char kWineServer[] = "/usr/lib/wine/wineserver64";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st {};
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(child);
      else unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

// Starts `argv` with Wine's environment for `prefix`, output into `logPath`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& prefix, const std::string& logPath) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int null = open("/dev/null", O_RDONLY);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  if (null >= 0) dup2(null, 0);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEARCH", "win64", 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d", 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Debian's Wine has no preloader to keep the addresses Windows fixes free: with
  // the address space randomized, about one start in several hundred fails with
  // "failed to map the shared user data" (scripts/lib/wine.sh says the same).
  personality(ADDR_NO_RANDOMIZE);
  execv(args[0], args.data());
  _exit(127);
}

// Waits at most `seconds` for `pid`; kills it when the time is up.
int WaitBounded(pid_t pid, int seconds) {
  int status = 0;
  for (int tick = 0; tick < seconds * 10; ++tick) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

bool WineAvailable() { return access(kWine64, X_OK) == 0 && access(kWineServer, X_OK) == 0; }

WineRun RunUnderWine(const std::vector<std::uint8_t>& exe, int timeoutSeconds) {
  WineRun run;
  std::string base = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/zendrel-wine-XXXXXX");
  std::vector<char> pattern(base.begin(), base.end());
  pattern.push_back('\0');
  if (!mkdtemp(pattern.data())) return run;
  std::string work = pattern.data();
  std::string out = work + "/out";
  mkdir(out.c_str(), 0755);
  std::string exePath = work + "/program.exe";
  {
    std::ofstream f(exePath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
  }
  const char* shared = std::getenv("ZENDREL_WINE_PREFIX");
  std::string prefix = shared && *shared ? shared : work + "/prefix";

  std::string log = work + "/wine.log";
  pid_t pid = Spawn({kWine64, exePath, WindowsPath(out)}, prefix, log);
  run.started = pid > 0;
  if (run.started) run.exitCode = WaitBounded(pid, timeoutSeconds);
  // Wine leaves its server (and services) running for a few seconds after the
  // program: stop them now, for this prefix only.
  pid_t stopper = Spawn({kWineServer, "-k"}, prefix, log);
  if (stopper > 0) WaitBounded(stopper, 30);

  run.output = ReadText(log);
  if (DIR* dir = opendir(out.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") run.files[name] = ReadText(out + "/" + name);
    }
    closedir(dir);
  }
  run.output += run.files["smoke.log"];
  RemoveTree(work);
  return run;
}
