// zendrel-pack's entry point on Linux: the command line is UTF-8 already.
#include <string>
#include <vector>

#include "tools/pack/pack_command.h"

int main(int argc, char** argv) { return RunPackCommand(std::vector<std::string>(argv + 1, argv + argc)); }
