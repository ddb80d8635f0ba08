// An in-memory registry for tests of the registry layer: keys with typed values,
// as the Windows registry holds them. Linked instead of the platform's store.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reporting/registry_store.h"

struct FakeRegistryValue {
  std::uint32_t type;
  std::string data;
};
// Key "ROOT|sub\key" (root as its number) → value name → value.
extern std::map<std::string, std::map<std::string, FakeRegistryValue>> fakeRegistry;
// "open ROOT|sub", "create ...", "query name", "set name TYPE SIZE", "close", in call order.
extern std::vector<std::string> fakeRegistryCalls;
// Keys that exist but refuse to be opened (access denied).
extern std::vector<std::string> fakeRegistryDenied;

std::string FakeRegistryKeyName(RegistryRoot root, const std::string& subKey);
void ResetFakeRegistry();
