// The per-user store on Windows: the registry itself.
#include <windows.h>

#include "reporting/registry_store.h"

namespace {

// Maps the store's own enumerators to Windows' predefined handles, which are always open and so
// need no opening or closing here.
HKEY PredefinedKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users: return HKEY_USERS;
  }
  // Reached only by a value outside the enumerators; it then counts as the current user's root.
  return HKEY_CURRENT_USER;
}

}  // namespace

bool StoreOpenKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  HKEY key = nullptr;
  // The access mask is asked for in full, so a key the user may read but not write fails to open.
  // The caller's handle is set only on success.
  if (RegOpenKeyExA(PredefinedKey(root), subKey, 0, kRegistryAccess, &key) != ERROR_SUCCESS) return false;
  *handle = key;
  return true;
}

bool StoreCreateKey(RegistryRoot root, const char* subKey, RegistryHandle* handle) {
  HKEY key = nullptr;
  // Opens the key if it already exists; the null last argument means the caller isn't told which
  // happened.
  if (RegCreateKeyExA(PredefinedKey(root), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kRegistryAccess,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  *handle = key;
  return true;
}

bool StoreQueryValue(RegistryHandle handle, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size) {
  DWORD valueType = 0;
  // A local copy, because the call overwrites the size even when the data does not fit; the
  // caller's size changes only on success.
  DWORD valueSize = *size;
  if (RegQueryValueExA(static_cast<HKEY>(handle), name, nullptr, &valueType, static_cast<BYTE*>(data),
                       &valueSize) != ERROR_SUCCESS)
    return false;
  *type = valueType;
  *size = valueSize;
  return true;
}

bool StoreSetValue(RegistryHandle handle, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size) {
  return RegSetValueExA(static_cast<HKEY>(handle), name, 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

void StoreCloseKey(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }
