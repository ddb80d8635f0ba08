// The packer's files and messages, named and written in UTF-8 on every platform.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The folder that holds `path`, for files that must be moved onto it.
std::string FolderOf(const std::string& path);
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);
bool CanReadFile(const std::string& path);
// True when both paths name one existing file (through links or other spellings).
bool IsSameFile(const std::string& a, const std::string& b);
// Writes `bytes` to `path` through a new file of an unguessable name beside it
// (created exclusively, never through a link), then moves it onto `path`, so that
// `path` is either whole or untouched. It gets the permissions of the file `like`
// where the platform has them. False with the reason on failure.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, const std::string& like,
                         std::string* error);
// One line on the error stream.
void PrintError(const std::string& line);
