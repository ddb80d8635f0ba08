/*
 * Keeps registry keys in a map and hands out handles that are heap copies of the key's name.
 * Opening or creating a key yields a handle, queries and sets find the key again through it, and
 * closing frees it. Each call is recorded before its outcome is decided, so refused calls appear
 * in the list too.
 */
#include "tests/support/fake_registry_store.h"

#include <algorithm>
#include <cstring>

std::map<std::string, std::map<std::string, FakeRegistryValue>> fakeRegistry;
std::vector<std::string> fakeRegistryCalls;
std::vector<std::string> fakeRegistryDenied;

namespace {

std::string& KeyOf(RegistryHandle handle) { return *static_cast<std::string*>(handle); }

}  // namespace

// Root number 1 and "Software\Demo" give "1|Software\Demo", the form used in the map and in the
// denied list.
std::string FakeRegistryKeyName(RegistryRoot root, const std::string& subKey) {
  return std::to_string(static_cast<int>(root)) + "|" + subKey;
}

void ResetFakeRegistry() {
  fakeRegistry.clear();
  fakeRegistryCalls.clear();
  fakeRegistryDenied.clear();
}

bool StoreOpenKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  std::string name = FakeRegistryKeyName(root, subKey);
  fakeRegistryCalls.push_back("open " + name);
  if (!fakeRegistry.count(name)) return false;
  // A denied key gives the same false as a missing one, and the handle is left unset in both
  // cases.
  if (std::count(fakeRegistryDenied.begin(), fakeRegistryDenied.end(), name)) return false;
  *handle = new std::string(name);
  return true;
}

bool StoreCreateKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  std::string name = FakeRegistryKeyName(root, subKey);
  fakeRegistryCalls.push_back("create " + name);
  if (std::count(fakeRegistryDenied.begin(), fakeRegistryDenied.end(), name)) return false;
  // Parents come into being with the key, as the registry makes them.
  for (std::size_t slash = name.find('\\'); slash != std::string::npos; slash = name.find('\\', slash + 1))
    fakeRegistry[name.substr(0, slash)];
  // Indexing adds the key if it is missing and keeps the values of one that exists. Creating
  // "1|a\b\c" also adds "1|a" and "1|a\b" in the loop above.
  fakeRegistry[name];
  *handle = new std::string(name);
  return true;
}

bool StoreQueryValue(RegistryHandle handle, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size) {
  fakeRegistryCalls.push_back(std::string("query ") + name + (data ? "" : " type"));
  auto& values = fakeRegistry[KeyOf(handle)];
  auto value = values.find(name);
  if (value == values.end()) return false;
  // A buffer that is too small fails before anything is copied, and leaves type and size as they
  // were. With no buffer the check is skipped, and the caller learns type and size.
  if (data && value->second.data.size() > *size) return false;
  if (data) std::memcpy(data, value->second.data.data(), value->second.data.size());
  *type = value->second.type;
  *size = static_cast<std::uint32_t>(value->second.data.size());
  return true;
}

bool StoreSetValue(RegistryHandle handle, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size) {
  fakeRegistryCalls.push_back(std::string("set ") + name + " " + std::to_string(type) + " " + std::to_string(size));
  // The explicit size keeps zero bytes in the data, and an earlier value of that name is replaced.
  fakeRegistry[KeyOf(handle)][name] = {type, std::string(static_cast<const char*>(data), size)};
  return true;
}

void StoreCloseKey(RegistryHandle handle) {
  fakeRegistryCalls.push_back("close");
  delete static_cast<std::string*>(handle);
}
