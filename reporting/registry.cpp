/*
 * Gives the machine identifier a registry-style home on top of the Store functions. A key is
 * allocated, opened by a path that starts with a root's name, read or written, then freed. Opening
 * a key that is absent still succeeds but leaves it closed with its path remembered; only a write
 * creates it. Reads and writes therefore go by isOpen, not by the result of the open.
 */
#include "reporting/registry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Names must be in upper case, because FindRootKey raises only the caller's path before comparing.
const RootKeyName rootKeyNames[5] = {
    {"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
    {"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
    {"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
    {"HKEY_USERS", RegistryRoot::Users},
};

namespace {

const char kMachineIdValueName[] = "machineid";
const std::uint32_t kValueBufferSize = 256;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The sub-key path starts one character after the root's name: that character,
// normally a backslash, is skipped whatever it is. A path that ends with the
// root's name has no sub-key path at all.
const char* SubKeyPath(const char* path, const RootKeyName* root) {
  // "HKEY_USERS\A" gives "A"; plain "HKEY_USERS" gives empty text.
  const char* afterRoot = path + std::strlen(root->name);
  return *afterRoot ? afterRoot + 1 : afterRoot;
}

char* CopyText(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

// Zeroed memory is the valid starting state: not open, not existing, no pending path.
RegistryKey* NewRegistryKey() { return static_cast<RegistryKey*>(std::calloc(1, sizeof(RegistryKey))); }

const RootKeyName* FindRootKey(const char* path) {
  for (const RootKeyName& entry : rootKeyNames) {
    std::size_t length = std::strlen(entry.name);
    std::size_t i = 0;
    while (i < length && path[i] != '\0' && AsciiUpper(path[i]) == entry.name[i]) ++i;
    // Matches a prefix only; what follows the root's name is not looked at.
    if (i == length) return &entry;
  }
  return nullptr;
}

int OpenRegistryKey(RegistryKey* key, const char* pathFormat, ...) {
  char path[1024];
  va_list arguments;
  va_start(arguments, pathFormat);
  std::vsnprintf(path, sizeof path, pathFormat, arguments);
  va_end(arguments);

  const RootKeyName* root = FindRootKey(path);
  // The key is left as it was, with no path to create later.
  if (!root) return 0;
  if (StoreOpenKey(root->root, SubKeyPath(path, root), &key->handle)) {
    key->existed = 1;
    key->isOpen = 1;
    return 1;
  }
  // Missing or refused alike: remember the path so that a write can create it.
  key->existed = 0;
  // The key may have been opened before; freeing a null path does nothing.
  std::free(key->pendingPath);
  key->pendingPath = CopyText(path);
  return 1;
}

int EnsureRegistryKey(RegistryKey* key) {
  if (key->existed == 1) return 1;
  // Nothing to create, either because no open left a path or because copying it failed. The result
  // is still 1, so callers must check isOpen.
  if (!key->pendingPath) return 1;
  const RootKeyName* root = FindRootKey(key->pendingPath);
  if (!root) return 0;
  if (!StoreCreateKey(root->root, SubKeyPath(key->pendingPath, root), &key->handle)) return 0;
  key->isOpen = 1;
  return 1;
}

void FreeRegistryKey(RegistryKey* key) {
  if (!key) return;
  if (key->isOpen == 1) {
    StoreCloseKey(key->handle);
    key->isOpen = 0;
  }
  std::free(key->pendingPath);
  std::free(key);
}

int ReadMachineIdValue(RegistryKey* key, char* buffer) {
  buffer[0] = '\0';
  if (key->isOpen == 0) return 0;
  std::uint32_t type = 0;
  std::uint32_t size = kValueBufferSize;
  // The size must stay below 256 so that the terminator written at buffer[size] fits: 255 bytes is
  // the most accepted.
  bool ok = StoreQueryValue(key->handle, kMachineIdValueName, &type, buffer, &size) &&
            (type == kRegSz || type == kRegExpandSz) && size < kValueBufferSize;
  if (!ok) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[size] = '\0';
  return 1;
}

int WriteMachineIdValue(RegistryKey* key, const char* text) {
  // The result is not needed, as isOpen shows whether there is a key to write to.
  EnsureRegistryKey(key);
  if (key->isOpen == 0) return 0;
  std::uint32_t existingType = 0;
  std::uint32_t size = 0;
  // A null buffer asks for the type alone, so that a value stored as expandable text keeps that
  // type when overwritten.
  bool expand = StoreQueryValue(key->handle, kMachineIdValueName, &existingType, nullptr, &size) &&
                existingType == kRegExpandSz;
  // The length leaves out the NUL, so 64 for a new identifier; ReadMachineIdValue adds its own
  // when reading back.
  return StoreSetValue(key->handle, kMachineIdValueName, expand ? kRegExpandSz : kRegSz, text,
                       static_cast<std::uint32_t>(std::strlen(text)))
             ? 1
             : 0;
}
