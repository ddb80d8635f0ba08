#include <iconv.h>

#include <cerrno>

#include "tools/pack/code_page.h"

namespace {

// glibc's name of each code page; 874 is "CP874" in IBM's form there, a different table.
std::string IconvName(int codePage) {
  return codePage == 874 ? "WINDOWS-874" : "CP" + std::to_string(codePage);
}

}  // namespace

bool ToAnsiCodePage(const std::vector<std::uint8_t>& utf8, int codePage, const char* what,
                    std::vector<std::uint8_t>* ansi, std::string* reason) {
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
  iconv_close(converter);
  if (result != static_cast<std::size_t>(-1)) {
    ansi->resize(ansi->size() - outLeft);
    return true;
  }
  *reason = UnfitTextReason(utf8, utf8.size() - inLeft, codePage, what);
  ansi->clear();
  return false;
}
