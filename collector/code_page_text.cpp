#include "collector/code_page_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace {

void AppendUtf8(std::string& text, std::uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | c >> 6);
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence at p (shortest forms, no surrogates), 0 if there is none.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left, std::uint32_t* c) {
  std::size_t n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3
                                  : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  *c = n == 1 ? p[0] : p[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    *c = *c << 6 | (p[i] & 0x3F);
  }
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*c < smallest[n] || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return n;
}

// The code page that report texts which are not UTF-8 are read in, by glibc's name
// ("WINDOWS-874" where glibc's "CP874" is IBM's table).
std::string textCodePage = "CP1252";

std::string IconvName(int codePage) { return codePage == 874 ? "WINDOWS-874" : "CP" + std::to_string(codePage); }

// The bytes read in textCodePage as UTF-8; a byte the code page has no character for becomes U+FFFD.
std::string FromCodePage(const std::string& bytes) {
  iconv_t converter = iconv_open("UTF-8", textCodePage.c_str());
  std::string text;
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    int error = errno;
    text.append(buffer, sizeof buffer - outLeft);
    if (result == static_cast<std::size_t>(-1) && error != E2BIG) {
      text += "\xEF\xBF\xBD";  // EILSEQ or a lead byte at the end (EINVAL): one byte is skipped
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return text;
}

bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

bool UseTextCodePage(int codePage, std::string* why) {
  bool ansi = codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
              (codePage >= 1250 && codePage <= 1258);
  if (!ansi) {
    *why = "code page " + std::to_string(codePage) + " is not an ANSI code page of Windows (874, 932, 936, 949, 950, "
           "1250 to 1258)";
    return false;
  }
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    *why = "code page " + std::to_string(codePage) + " is not available in this system's iconv";
    return false;
  }
  iconv_close(converter);
  textCodePage = IconvName(codePage);
  return true;
}

std::string DecodedText(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t c;
  for (std::size_t i = 0, n; i < bytes.size(); i += n)
    if ((n = Utf8Sequence(p + i, bytes.size() - i, &c)) == 0) return FromCodePage(bytes);
  return bytes;
}

std::string DisplayText(const std::string& bytes) {
  std::string decoded = DecodedText(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(decoded.data());
  std::string text;
  std::uint32_t c;
  for (std::size_t i = 0, n; i < decoded.size(); i += n) {
    n = Utf8Sequence(p + i, decoded.size() - i, &c);
    if (n == 0) {  // not expected from iconv; kept safe all the same
      n = 1;
      c = 0xFFFD;
    }
    if (IsControl(c)) {
      AppendUtf8(text, 0xFFFD);
    } else {
      text.append(decoded, i, n);
    }
  }
  return text;
}
