// Payload texts typed on a UTF-8 command line, turned into the single-byte (or, for
// the East Asian code pages, double-byte) ANSI text that the Windows program holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kDefaultCodePage = 1252;

// True for the ANSI code pages of Windows: 874, 932, 936, 949, 950, 1250 to 1258.
bool IsAnsiCodePage(int codePage);

// `utf8` written in the code page. False, with a one-line reason naming `what`
// and the first character that does not fit (or the bytes that are not UTF-8),
// when it cannot be.
bool ToAnsiCodePage(const std::vector<std::uint8_t>& utf8, int codePage, const char* what,
                    std::vector<std::uint8_t>* ansi, std::string* reason);

// For the converters of each platform: the code point of the UTF-8 sequence at
// text[at] and its length, or -1 when none starts there.
long Utf8CodePointAt(const std::vector<std::uint8_t>& text, std::size_t at, int* sequenceLength);
// Why `utf8` cannot go into the code page from byte `at` on: the character there
// that it cannot hold, or the bytes there that are not UTF-8.
std::string UnfitTextReason(const std::vector<std::uint8_t>& utf8, std::size_t at, int codePage, const char* what);
