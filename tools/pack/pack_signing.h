// Signing a packed Windows executable, where this platform's packer can.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SignRequest {
  std::string cert, key;
  std::string timestampUrl;  // empty: no time stamp
  std::string timestampCa;   // the authorities a time stamp must come from
};

// Empty where the packer signs; else why it does not, and what to do instead.
std::string SigningUnavailable();
// The bundle of trusted time-stamp authorities when none is given.
std::string SystemCaBundle();
// Signs `bytes` as the last step and writes the checked result to `output`, with
// the permissions of `like`. False with the reason on failure; `output` is then untouched.
bool WriteSignedFile(const std::string& output, const std::vector<std::uint8_t>& bytes, const std::string& like,
                     const SignRequest& request, std::string* error);
