/*
 * Runs test programs as child processes and waits on what they do: their exit, the text in their
 * output file or a TCP port they open. StartProcess forks and hands back a ChildProcess, which
 * carries the pid and the write end of the input pipe through the later calls. The exit checks go
 * through Reap, which resets the pid to -1, and a child without a pid is then neither signalled
 * nor waited for. The waits poll a steady clock, so changes to the system time do not move their
 * deadlines.
 */
#include "tests/support/processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// True means there is nothing left to wait for, which includes a child that was already collected
// elsewhere (ECHILD); status then keeps the value the caller gave it.
bool Reap(ChildProcess& child, int* status, bool block) {
  if (child.pid <= 0) return true;
  pid_t r = waitpid(child.pid, status, block ? 0 : WNOHANG);
  if (r == child.pid || (r < 0 && errno == ECHILD)) {
    // The system may reuse the number once the child is reaped, so keeping it could send a later
    // signal to a stranger.
    child.pid = -1;
    return true;
  }
  return false;
}

}  // namespace

// A failure after the fork shows only as an exit status: 126 when the working directory cannot be
// entered, 127 when the program cannot be run. execv does not search PATH, so argv[0] must be a
// path.
ChildProcess StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    // If the child kept its own copy of the write end, it would never see end of input.
    close(in[1]);
    std::string out = options.outputPath.empty() ? "/dev/null" : options.outputPath;
    // Opened before the change of directory, so a relative output path counts from the parent's
    // folder, while a relative argv[0] counts from the new one. Appending keeps what earlier runs
    // wrote to the same file.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it gets and takes no const text, hence a copy that is never freed.
    for (const std::string& e : options.environment) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With the parent's read end closed, writing to a child that has ended fails instead of filling
  // the pipe.
  close(in[0]);
  ChildProcess child{pid, in[1]};
  if (!options.stdinText.empty()) WriteToChild(child, options.stdinText);
  if (options.closeStdin) CloseChildInput(child);
  return child;
}

void WriteToChild(ChildProcess& child, const std::string& text) {
  if (child.stdinFd < 0) return;
  // Otherwise writing to a child that has ended would kill the test itself. The setting holds for
  // the whole process; the write then fails and the rest of the text is dropped.
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(child.stdinFd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void CloseChildInput(ChildProcess& child) {
  if (child.stdinFd >= 0) close(child.stdinFd);
  child.stdinFd = -1;
}

// A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137. On a time-out
// StopProcess may add its ten seconds of grace to the time asked for.
int WaitForExit(ChildProcess& child, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (!Reap(child, &status, false)) {
    if (Clock::now() > deadline) {
      StopProcess(child);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  CloseChildInput(child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The end is reported once: after the reaping call, later calls return false and leave exitStatus
// alone.
bool ChildHasEnded(ChildProcess& child, int* exitStatus) {
  int status = 0;
  if (child.pid <= 0 || !Reap(child, &status, false)) return false;
  CloseChildInput(child);
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void StopProcess(ChildProcess& child) {
  // Input goes first, so that a program reading to end of input can finish by itself.
  CloseChildInput(child);
  if (child.pid <= 0) return;
  kill(child.pid, SIGTERM);
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Reap(child, &status, false)) {
    if (Clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      // Blocking is fine here because SIGKILL cannot be caught or ignored.
      Reap(child, &status, true);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Any outputPath in options is replaced by a file in a private folder, which has to be read before
// dir goes out of scope.
int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutSeconds,
               const ProcessOptions& options) {
  TempDir dir;
  ProcessOptions o = options;
  o.outputPath = dir / "output";
  ChildProcess child = StartProcess(argv, o);
  int status = WaitForExit(child, timeoutSeconds);
  if (output) *output = ReadFileBytes(o.outputPath);
  return status;
}

bool WaitForText(const std::string& path, const std::string& text, int timeoutSeconds) {
  return WaitForAnyText(path, {text}, timeoutSeconds) == 0;
}

// When several texts are present in the same round, the lowest index wins, not the earliest place
// in the file. A file that does not exist yet reads as empty, so waiting may begin before it is
// created.
int WaitForAnyText(const std::string& path, const std::vector<std::string>& texts, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    std::string shown = ReadFileBytes(path);
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (shown.find(texts[i]) != std::string::npos) return static_cast<int>(i);
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool WaitForTcpPort(const char* address, std::uint16_t port, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
    // another. The listener sees a connection that closes at once.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

namespace {

// The ports the system hands out to outgoing connections (Linux's default range
// unless it says otherwise).
void OutgoingPortRange(int* low, int* high) {
  *low = 32768;
  *high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", low, high) != 2) *low = 32768, *high = 60999;
    std::fclose(f);
  }
}

// sa is a copy, so the caller's address keeps its own port; port 0 lets the system choose.
bool Binds(int fd, sockaddr_in sa, std::uint16_t port) {
  sa.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

// A port from the range the system hands out to outgoing connections may be taken
// by another test's connection between this check and the listener's bind (seen:
// "Address already in use" while a load ran beside it), so the port comes from
// outside that range, at random; the system's choice only when none is free there.
std::uint16_t FreeTcpPort(const char* address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address, &sa.sin_addr);
  int low, high;
  OutgoingPortRange(&low, &high);
  // With the default range 32768 to 60999 this gives 10000 to 32767. With low at 1024 it gives
  // 61000 to 65535, and if high is 65535 too, first exceeds last and the loop is skipped.
  const int first = low > 11024 ? 10000 : high + 1, last = low > 11024 ? low - 1 : 65535;
  static std::mt19937 pick(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
  for (int attempt = 0; first <= last && attempt < 100; ++attempt) {
    auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(first, last)(pick));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bool free = Binds(fd, sa, port);
    close(fd);
    if (free) return port;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (!Binds(fd, sa, 0)) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  socklen_t len = sizeof sa;
  // After a bind to port 0, only the socket knows which port was assigned.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

std::string BuiltProgram(const std::string& name) { return std::string(ZENDREL_BUILD_DIR) + "/" + name; }

namespace {

// Programs that tests start keep their per-user state (the machine id) under the
// build folder, never in the real user's configuration.
const bool kTestConfigHomeSet = [] {
  // Runs during static initialization, and children inherit the variable through fork. An existing
  // folder makes mkdir fail harmlessly, and the 1 replaces a value already set.
  std::string home = std::string(ZENDREL_BUILD_DIR) + "/test-config";
  mkdir(home.c_str(), 0700);
  return setenv("XDG_CONFIG_HOME", home.c_str(), 1) == 0;
}();

}  // namespace
