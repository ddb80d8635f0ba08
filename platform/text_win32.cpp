/*
 * Converts text between two code pages by way of UTF-16, calling each Windows function twice: once
 * for the length, once to fill the buffer.
 */
#include <windows.h>

#include "platform/text.h"

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  // The Windows calls treat a zero length as an error, so empty text returns early.
  if (text.empty()) return {};
  int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &utf16[0], wide);
  // The explicit length keeps a terminator out of the count.
  int narrow = WideCharToMultiByte(to, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(to, 0, utf16.data(), wide, &out[0], narrow, nullptr, nullptr);
  return out;
}

}  // namespace

// The program's texts are in the user's ANSI code page; the engine speaks UTF-8.
std::string AnsiToEngineText(const char* ansi) { return Convert(ansi, CP_ACP, CP_UTF8); }
std::string EngineTextToAnsi(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
