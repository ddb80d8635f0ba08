// The program holds paths as single-byte ANSI text; the engine takes and gives UTF-8.
// These convert at the engine binding and nowhere else. A text that has no exact form
// in the other encoding (a character the ANSI code page lacks, broken UTF-8) comes
// back empty, never as a look-alike: the callers build paths from these texts.
#pragma once
#include <string>

std::string AnsiToEngineText(const char* ansi);
std::string EngineTextToAnsi(const std::string& utf8);
