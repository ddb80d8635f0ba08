#include <windows.h>

#include "platform/text.h"

namespace {

bool ToUtf16(const std::string& text, UINT from, std::wstring* utf16) {
  // Refuses what is not text in `from` (broken UTF-8), instead of passing U+FFFD on.
  const DWORD flags = from == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  int length = MultiByteToWideChar(from, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  utf16->assign(static_cast<std::size_t>(length), L'\0');
  return MultiByteToWideChar(from, flags, text.data(), static_cast<int>(text.size()), &(*utf16)[0], length) ==
         length;
}

bool FromUtf16(const std::wstring& utf16, UINT to, std::string* out) {
  // Into the ANSI code page, a character it lacks would otherwise come out as a
  // look-alike ("best fit": a full-width '．' as '.', '＼' as '\') or as '?'; either
  // turns one name into another, and a look-alike of '.' and '\' into a way out of a
  // folder. So no best fit, and no default character either.
  const bool ansi = to != CP_UTF8;
  const DWORD flags = ansi ? WC_NO_BEST_FIT_CHARS : WC_ERR_INVALID_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = ansi ? &usedDefault : nullptr;  // CP_UTF8 takes no such flag
  const int wide = static_cast<int>(utf16.size());
  int length = WideCharToMultiByte(to, flags, utf16.data(), wide, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return false;
  out->assign(static_cast<std::size_t>(length), '\0');
  return WideCharToMultiByte(to, flags, utf16.data(), wide, &(*out)[0], length, nullptr, usedDefaultOut) ==
             length &&
         !usedDefault;
}

// The text in code page `to`, or empty when it has no exact form there. Exact means
// it converts back to the same characters: some code pages map several characters
// to one byte sequence without reporting a default character.
std::string Convert(const std::string& text, UINT from, UINT to) {
  std::wstring utf16;
  std::string out;
  std::wstring back;
  if (text.empty() || !ToUtf16(text, from, &utf16) || !FromUtf16(utf16, to, &out) || !ToUtf16(out, to, &back) ||
      back != utf16)
    return {};
  return out;
}

}  // namespace

// The program's texts are in the user's ANSI code page; the engine speaks UTF-8.
std::string AnsiToEngineText(const char* ansi) { return Convert(ansi, CP_ACP, CP_UTF8); }
std::string EngineTextToAnsi(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
