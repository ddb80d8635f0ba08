#include "tests/support/inhibitor_stand_in.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_dir.h"

InhibitorStandIn::InhibitorStandIn(const std::string& folder) : folder_(folder), log_(folder + "/inhibit.log") {
  mkdir((folder + "/bin").c_str(), 0755);
  // It talks on both outputs, as a systemd-inhibit that fails would.
  WriteFileBytes(folder + "/bin/systemd-inhibit", "#!/bin/sh\necho \"start $*\" >> '" + log_ +
                                                      "'\necho noise; echo noise >&2\ncat\necho end >> '" + log_ +
                                                      "'\n");
  chmod((folder + "/bin/systemd-inhibit").c_str(), 0755);
  const char* path = std::getenv("PATH");
  savedPath_ = path ? path : "/usr/bin:/bin";
  setenv("PATH", (folder + "/bin:" + savedPath_).c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder + "/bus").c_str(), 1);
  bus_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder + "/bus").c_str());
  if (bus_ >= 0 && bind(bus_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(bus_);
    bus_ = -1;
  }
}

InhibitorStandIn::~InhibitorStandIn() {
  if (bus_ >= 0) close(bus_);
  setenv("PATH", savedPath_.c_str(), 1);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
