// The program holds paths as single-byte ANSI text; the engine takes and gives UTF-8.
// These convert at the engine binding and nowhere else.
#pragma once
#include <string>

std::string AnsiToEngineText(const char* ansi);
std::string EngineTextToAnsi(const std::string& utf8);
