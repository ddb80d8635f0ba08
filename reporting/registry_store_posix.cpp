// The per-user store on systems without a registry: HKEY_CURRENT_USER\SOFTWARE
// is the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), a key is
// a folder below it and a value is a file holding the value's data. Only text
// values are kept. The other roots have no place here and refuse every call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reporting/registry_store.h"

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // relative values are to be ignored
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return std::string();
}

// The folder of a key "SOFTWARE\Maker\Name" under HKEY_CURRENT_USER, or empty
// when the key has no place in this store.
std::string KeyFolder(RegistryRoot root, const char* subKey) {
  if (root != RegistryRoot::CurrentUser) return std::string();
  std::string base = ConfigHome();
  if (base.empty()) return std::string();

  std::string folder = base;
  std::string part;
  bool first = true;
  int below = 0;
  for (const char* p = subKey;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (part.empty() || part == "." || part == "..") return std::string();
      if (first) {
        if (!EqualsIgnoringCase(part, "SOFTWARE")) return std::string();
        first = false;
      } else {
        folder += "/" + part;
        ++below;
      }
      part.clear();
      if (*p == '\0') break;
    } else if (*p == '/') {
      return std::string();  // a name that the folder tree cannot hold
    } else {
      part += *p;
    }
  }
  return below > 0 ? folder : std::string();
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and every missing parent, private to the user.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return IsFolder(path);
}

RegistryHandle NewHandle(const std::string& folder) {
  char* copy = static_cast<char*>(std::malloc(folder.size() + 1));
  if (copy) std::memcpy(copy, folder.c_str(), folder.size() + 1);
  return copy;
}

std::string ValuePath(RegistryHandle handle, const char* name) {
  return std::string(static_cast<const char*>(handle)) + "/" + name;
}

bool WriteAll(int fd, const void* data, std::uint32_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::uint32_t>(n);
  }
  return true;
}

}  // namespace

bool StoreOpenKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  std::string folder = KeyFolder(root, subKey);
  if (folder.empty() || !IsFolder(folder)) return false;
  *handle = NewHandle(folder);
  return *handle != nullptr;
}

bool StoreCreateKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  std::string folder = KeyFolder(root, subKey);
  if (folder.empty() || !MakeFolders(folder)) return false;
  *handle = NewHandle(folder);
  return *handle != nullptr;
}

bool StoreQueryValue(RegistryHandle handle, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size) {
  // Only a regular file holds a value. A FIFO or a device in its place must not
  // block the program or be read, and a link is not followed: open without
  // waiting and without following, then look at what was opened.
  int fd = open(ValuePath(handle, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::uint32_t length = ok ? static_cast<std::uint32_t>(info.st_size) : 0;
  if (ok && data) {
    ok = static_cast<std::uint64_t>(info.st_size) <= *size;
    std::uint32_t done = 0;
    while (ok && done < length) {
      ssize_t n = read(fd, static_cast<char*>(data) + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the file shrank meanwhile: take what is there
      done += static_cast<std::uint32_t>(n);
    }
    length = done;
  }
  close(fd);
  if (!ok) return false;
  *type = kRegSz;
  *size = length;
  return true;
}

// The new data goes to a temporary file that then replaces the value in one
// rename, so that a reader never sees half a value.
bool StoreSetValue(RegistryHandle handle, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size) {
  if (type != kRegSz && type != kRegExpandSz) return false;
  std::string path = ValuePath(handle, name);
  std::string temporary = path + ".new-" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

void StoreCloseKey(RegistryHandle handle) { std::free(handle); }
