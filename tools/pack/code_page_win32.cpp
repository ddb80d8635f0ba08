#include <windows.h>

#include "tools/pack/code_page.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsScalar(long point, int length) {
  static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return point >= kLeast[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
}

}  // namespace

// Character by character, so that the first one the code page cannot hold is named;
// a character without its own byte in the code page is refused, never replaced by
// a look-alike (WC_NO_BEST_FIT_CHARS) or the default character.
bool ToAnsiCodePage(const std::vector<std::uint8_t>& utf8, int codePage, const char* what,
                    std::vector<std::uint8_t>* ansi, std::string* reason) {
  CPINFO info{};
  if (!GetCPInfo(static_cast<UINT>(codePage), &info)) {
    *reason = "code page " + std::to_string(codePage) + " is not available on this system";
    return false;
  }
  ansi->clear();
  for (std::size_t at = 0; at < utf8.size();) {
    int length = 0;
    long point = Utf8CodePointAt(utf8, at, &length);
    wchar_t units[2];
    int count = 1;
    if (point >= 0x10000) {
      units[0] = static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<wchar_t>(point);
    }
    char bytes[8];
    BOOL usedDefault = FALSE;
    int n = point < 0 || !IsScalar(point, length)
                ? 0
                : WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                      sizeof bytes, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) {
      *reason = UnfitTextReason(utf8, at, codePage, what);
      ansi->clear();
      return false;
    }
    ansi->insert(ansi->end(), bytes, bytes + n);
    at += static_cast<std::size_t>(length);
  }
  return true;
}
