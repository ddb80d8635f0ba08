#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>

#include "tools/pack/pack_files.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    message.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &message[0], bytes, nullptr, nullptr);
  }
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

HANDLE OpenForReading(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A name nobody can guess, from the system's random numbers.
std::string RandomName() {
  unsigned char random[8] = {};
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    CryptGenRandom(provider, sizeof random, random);
    CryptReleaseContext(provider, 0);
  }
  char name[32];
  std::snprintf(name, sizeof name, ".zendrel-pack-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                random[3], random[4], random[5], random[6], random[7]);
  return name;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1LL << 31);
  if (ok) bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
  for (std::size_t done = 0; ok && done < bytes->size();) {
    DWORD n = 0;
    ok = ReadFile(file, bytes->data() + done, static_cast<DWORD>(bytes->size() - done), &n, nullptr) && n > 0;
    done += n;
  }
  CloseHandle(file);
  return ok;
}

bool CanReadFile(const std::string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  HANDLE first = OpenForReading(a), second = OpenForReading(b);
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE &&
              GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &two) &&
              one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
              one.nFileIndexLow == two.nFileIndexLow;
  if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  return same;
}

// Windows has no permission bits to copy from `like`: the new file takes its
// folder's inherited access rights, as any file made there does.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, const std::string&,
                         std::string* error) {
  std::string folder = FolderOf(path);
  std::string separator = folder.back() == '\\' || folder.back() == '/' || folder.back() == ':' ? "" : "\\";
  std::wstring temp = Wide(folder + separator + RandomName());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    ok = WriteFile(file, bytes.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  ok = ok && FlushFileBuffers(file);
  DWORD reason = ok ? 0 : GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    reason = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    *error = "cannot write " + path + ": " + SystemMessage(reason);
  }
  return ok;
}

// To a console in its own characters; elsewhere (a pipe, a file) as UTF-8.
void PrintError(const std::string& line) {
  std::wstring text = Wide(line + "\n");
  HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(stream, &mode)) {
    WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}
