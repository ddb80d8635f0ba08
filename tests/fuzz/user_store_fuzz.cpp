// The POSIX user store read with any value file: the machine identifier's value
// is read through the registry layer as the program reads it, and the store's own
// read never reports more than the room it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "reporting/machine_id.h"
#include "reporting/registry_store.h"

namespace {

std::string valuePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string home = std::string(base) + "/zendrel-fuzz-store-" + std::to_string(getpid());
  std::string key = home + "/Zendrel/Core";
  if (mkdir(home.c_str(), 0700) != 0 || mkdir((home + "/Zendrel").c_str(), 0700) != 0 ||
      mkdir(key.c_str(), 0700) != 0)
    std::abort();
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  valuePath = key + "/machineid";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = open(valuePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);

  char text[256];
  std::memset(text, 'x', sizeof text);
  ReadStoredMachineId(text);
  std::size_t length = strnlen(text, sizeof text);
  if (length == sizeof text) std::abort();
  // A value holding a zero byte reads as the text before it.
  bool whole = length == size || (length < size && data[length] == 0);
  if (length > 0 && (!whole || size >= sizeof text || std::memcmp(text, data, length) != 0)) std::abort();

  RegistryHandle key;
  if (!StoreOpenKey(RegistryRoot::CurrentUser, "SOFTWARE\\Zendrel\\Core", &key)) std::abort();
  std::uint8_t room[64];
  std::uint32_t type = 0;
  std::uint32_t roomSize = size > 0 ? data[0] % (sizeof room + 1) : 0;
  std::uint32_t got = roomSize;
  if (StoreQueryValue(key, "machineid", &type, room, &got) && (got > roomSize || type != kRegSz)) std::abort();
  StoreCloseKey(key);
  return 0;
}
