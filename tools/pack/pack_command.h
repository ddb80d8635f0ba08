// zendrel-pack's command line, after the program's name, in UTF-8; its exit status.
#pragma once
#include <string>
#include <vector>

int RunPackCommand(const std::vector<std::string>& args);
