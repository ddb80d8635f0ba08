/*
 * Converts UTF-8 text to a Windows code page through iconv, all in one call. When iconv stops
 * early, the input it left unread locates the failure, and the bytes there are decoded by hand to
 * tell a character the code page lacks from input that is not UTF-8. The caller gets either the
 * whole converted text or a reason.
 */
#include "tools/pack/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace {

// glibc's name of each code page; 874 is "CP874" in IBM's form there, a different table.
std::string IconvName(int codePage) {
  return codePage == 874 ? "WINDOWS-874" : "CP" + std::to_string(codePage);
}

// The code point of the UTF-8 sequence at text[at], or -1 when none starts there.
long CodePointAt(const std::vector<std::uint8_t>& text, std::size_t at, int* sequenceLength) {
  std::uint8_t lead = text[at];
  int& length = *sequenceLength;
  length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return -1;
  // The shift leaves just the lead byte's payload bits: E2 82 AC has length 3, so the mask is
  // 0x0F, and the bits 2, 02 and 2C join into U+20AC.
  long point = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((text[at + i] & 0xC0) != 0x80) return -1;
    point = (point << 6) | (text[at + i] & 0x3F);
  }
  return point;
}

}  // namespace

bool IsAnsiCodePage(int codePage) {
  switch (codePage) {
    case 874: case 932: case 936: case 949: case 950:
      return true;
    default:
      return codePage >= 1250 && codePage <= 1258;
  }
}

bool ToAnsiCodePage(const std::vector<std::uint8_t>& utf8, int codePage, const char* what,
                    std::vector<std::uint8_t>* ansi, std::string* reason) {
  // The target name carries no //TRANSLIT suffix, so a character that does not fit is an error and
  // is not replaced by a lookalike.
  iconv_t converter = iconv_open(IconvName(codePage).c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    *reason = "code page " + std::to_string(codePage) + " is not available in this system's iconv";
    return false;
  }
  // Every character of these code pages takes at most two bytes.
  ansi->assign(utf8.size() * 2 + 4, 0);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(utf8.data()));
  std::size_t inLeft = utf8.size();
  char* out = reinterpret_cast<char*>(ansi->data());
  std::size_t outLeft = ansi->size();
  std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  // Saved at once, since iconv_close may change errno.
  int error = errno;
  iconv_close(converter);
  if (result != static_cast<std::size_t>(-1)) {
    // Cuts the unused tail: "é" takes 2 bytes of UTF-8, gets a buffer of 8 and leaves 7 over in
    // code page 1252, so 1 byte remains.
    ansi->resize(ansi->size() - outLeft);
    return true;
  }
  std::size_t at = utf8.size() - inLeft;
  int length = 0;
  // glibc reports EILSEQ both for malformed input and for a character the target lacks; a sequence
  // cut off at the end gives EINVAL and counts as not UTF-8.
  long point = error == EILSEQ ? CodePointAt(utf8, at, &length) : -1;
  char detail[160];
  if (point < 0) {
    std::snprintf(detail, sizeof detail,
                  " is not UTF-8 at byte %zu (bytes as they are go in with --name-file or --installer-file)", at + 1);
    *reason = what + std::string(detail);
  } else {
    std::snprintf(detail, sizeof detail, " (U+%04lX), which code page %d cannot hold", point, codePage);
    *reason = what + std::string(" holds \"") +
              std::string(utf8.begin() + static_cast<long>(at), utf8.begin() + static_cast<long>(at) + length) +
              "\"" + detail;
  }
  ansi->clear();
  return false;
}
