// On Windows the maker signs the packed program with their own signtool, after
// packing (the signature covers the payload): docs/windows.md#signing.
#include "tools/pack/pack_signing.h"

std::string SigningUnavailable() {
  return "--sign is not available in the Windows packer: pack first, then sign OUTPUT with signtool "
         "(signtool sign /fd SHA256 /tr URL /td SHA256 ...)";
}

std::string SystemCaBundle() { return {}; }

bool WriteSignedFile(const std::string&, const std::vector<std::uint8_t>&, const std::string&, const SignRequest&,
                     std::string* error) {
  *error = SigningUnavailable();
  return false;
}
