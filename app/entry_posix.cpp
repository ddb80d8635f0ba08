#include <csignal>

#include "app/startup.h"
#include "platform/module_image.h"

int main() {
  // A report server that closes early must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return RunStartUp(OpenModuleImage("/proc/self/exe"));
}
