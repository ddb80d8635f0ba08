// Report texts as UTF-8: the native program sends UTF-8, the Windows program the
// ANSI code page it was packed with.
#pragma once
#include <string>

// Text that is not UTF-8 is read in the code page set here (1252 until set); false
// with the reason when this system cannot.
bool UseTextCodePage(int codePage, std::string* why);
// The text as UTF-8, control characters and all.
std::string DecodedText(const std::string& bytes);
// The same with control characters, which could steer a terminal that prints a
// summary, as U+FFFD.
std::string DisplayText(const std::string& bytes);
