#include "platform/text.h"

// POSIX paths are byte strings handed to the engine unchanged.
std::string AnsiToEngineText(const char* ansi) { return ansi; }
std::string EngineTextToAnsi(const std::string& utf8) { return utf8; }
