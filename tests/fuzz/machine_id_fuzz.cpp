// The machine identifier's stored text, parsed as the program parses it: text that
// is not at most 64 hex digits is refused, and accepted text gives exactly its bytes.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reporting/machine_id.h"

namespace {

// An independent reading of one hex digit, -1 for anything else.
int Digit(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (!std::isxdigit(u)) return -1;
  return std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 300) return 0;  // the store refuses anything that does not fit 256 bytes
  std::string text(reinterpret_cast<const char*>(data), size);
  std::memset(machineIdBytes, 0, sizeof machineIdBytes);
  int parsed = ParseMachineIdHex(static_cast<std::uint32_t>(size), text.data());

  bool hex = size <= 64;
  for (char c : text) hex = hex && Digit(c) >= 0;
  if (hex != (parsed >= 0)) std::abort();
  if (!hex) return 0;
  if (parsed != static_cast<int>(size / 2)) std::abort();
  for (std::size_t i = 0; i + 1 < size; i += 2)
    if (machineIdBytes[i / 2] != Digit(text[i]) * 16 + Digit(text[i + 1])) std::abort();
  return 0;
}
