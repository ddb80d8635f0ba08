#include "testbed/link/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

std::string NamespacePath(const std::string& ns) {
  return ns.find('/') == std::string::npos ? "/var/run/netns/" + ns : ns;
}

// Runs ip with the arguments in the calling thread's namespace: a spawned child
// takes the namespaces of the thread that spawns it.
std::string RunIp(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "ip";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) != 0) return "cannot run ip";
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string command = "ip";
  for (const std::string& argument : arguments) command += " " + argument;
  return "failed: " + command;
}

// The device's queue holds what arrives while the emulator's thread waits for a
// core: 2000 packets are 24 ms at 1 Gbit/s, where the default 500 overflowed on a
// busy machine.
std::string Configure(const TunEnd& end) {
  std::string failure = RunIp({"addr", "add", end.address, "peer", end.peer, "dev", end.device});
  if (failure.empty())
    failure = RunIp({"link", "set", "dev", end.device, "mtu", std::to_string(end.mtu), "txqueuelen", "2000", "up"});
  for (const std::string& route : end.routes) {
    if (failure.empty()) failure = RunIp({"route", "replace", route, "dev", end.device});
  }
  return failure;
}

}  // namespace

std::string OpenTunEnd(const TunEnd& end, TunDevice& device) {
  int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return "cannot open our own network namespace: " + std::string(std::strerror(errno));
  int target = -1;
  if (!end.ns.empty()) {
    target = open(NamespacePath(end.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0) {
      std::string message = "cannot enter network namespace " + end.ns + ": " + std::strerror(errno);
      if (target >= 0) close(target);
      close(home);
      return message;
    }
  }

  // The device belongs to the namespace its opener is in, so it is opened here.
  std::string failure;
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = "cannot open /dev/net/tun: " + std::string(std::strerror(errno));
  } else {
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, end.device.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
      failure = "cannot make TUN device " + end.device + ": " + std::strerror(errno);
    } else {
      failure = Configure(end);
    }
  }
  int stats = failure.empty() ? open("/proc/thread-self/net/dev", O_RDONLY | O_CLOEXEC) : -1;

  if (target >= 0) {
    if (setns(home, CLONE_NEWNET) != 0 && failure.empty()) failure = "cannot return to our namespace";
    close(target);
  }
  close(home);
  if (!failure.empty()) {
    if (fd >= 0) close(fd);
    if (stats >= 0) close(stats);
    return failure;
  }
  device.fd = fd;
  device.stats_fd = stats;
  return "";
}

uint64_t TransmitDrops(const TunDevice& device, const std::string& name) {
  if (device.stats_fd < 0) return 0;
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  for (ssize_t got; (got = pread(device.stats_fd, chunk, sizeof chunk, offset)) > 0; offset += got)
    text.append(chunk, static_cast<size_t>(got));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t first = line.find_first_not_of(' ');
    if (line.compare(first, colon - first, name) != 0 || colon - first != name.size()) continue;
    // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets errs drop ...
    std::istringstream fields(line.substr(colon + 1));
    uint64_t value = 0;
    for (int i = 0; i <= 11 && (fields >> value); ++i) {
    }
    return value;
  }
  return 0;
}
