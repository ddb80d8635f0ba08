// zendrel-pack's entry point on Windows: the command line comes in UTF-16 (wmain,
// linked with -municode), so that names and paths outside the ANSI code page
// arrive whole; the packer takes them as UTF-8, as on Linux.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/pack/pack_command.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], n, nullptr, nullptr);
    arg.pop_back();  // the terminator
    args.push_back(arg);
  }
  return RunPackCommand(args);
}
