#include "tools/pack/code_page.h"

#include <cstdio>

bool IsAnsiCodePage(int codePage) {
  switch (codePage) {
    case 874: case 932: case 936: case 949: case 950:
      return true;
    default:
      return codePage >= 1250 && codePage <= 1258;
  }
}

long Utf8CodePointAt(const std::vector<std::uint8_t>& text, std::size_t at, int* sequenceLength) {
  std::uint8_t lead = text[at];
  int& length = *sequenceLength;
  length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return -1;
  long point = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((text[at + i] & 0xC0) != 0x80) return -1;
    point = (point << 6) | (text[at + i] & 0x3F);
  }
  return point;
}

std::string UnfitTextReason(const std::vector<std::uint8_t>& utf8, std::size_t at, int codePage, const char* what) {
  int length = 0;
  long point = at < utf8.size() ? Utf8CodePointAt(utf8, at, &length) : -1;
  char detail[160];
  if (point < 0) {
    std::snprintf(detail, sizeof detail,
                  " is not UTF-8 at byte %zu (bytes as they are go in with --name-file or --installer-file)", at + 1);
    return what + std::string(detail);
  }
  std::snprintf(detail, sizeof detail, " (U+%04lX), which code page %d cannot hold", point, codePage);
  return what + std::string(" holds \"") +
         std::string(utf8.begin() + static_cast<long>(at), utf8.begin() + static_cast<long>(at) + length) + "\"" +
         detail;
}
