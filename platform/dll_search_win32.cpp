#include <windows.h>

#include <cstddef>

#include "platform/dll_search.h"

// Everything here runs from a TLS callback, before the C run time is set up: only
// kernel32 calls, no C or C++ library, no heap. The loads below happen while the
// process has its one thread, inside the loader's own (re-entrant) lock.

namespace {

// From the Windows 8 SDK headers (the toolchain hides them below _WIN32_WINNT 0x0602).
constexpr DWORD kSearchSystem32 = 0x00000800;      // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSafeSearchMode = 0x00000001;      // BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE
constexpr DWORD kSearchModePermanent = 0x00008000;  // BASE_SEARCH_PATH_PERMANENT

// Loaded by full path at once, whether or not the search could be restricted: the
// DLLs this program delay-loads (cmake/windows-delay-load.cmake), and what the
// folder browser and the common controls load by name besides (comctl32 itself,
// msimg32 for their drawing). A component that loads one of them by name with a
// search order of its own (Wine's delay loads do not follow the default
// directories) then finds the module already in the process.
const wchar_t* const kAlwaysFromSystemFolder[] = {L"bcrypt.dll", L"comctl32.dll", L"iphlpapi.dll",
                                                  L"mswsock.dll", L"msimg32.dll"};
// Loaded by full path too where the search cannot be restricted (Windows Vista, and
// 7 without the update that added SetDefaultDllDirectories): those that the folder
// browser, the common controls, COM and Winsock load by name and that are no
// KnownDLLs there.
const wchar_t* const kFallbackFromSystemFolder[] = {
    L"crypt32.dll", L"version.dll", L"uxtheme.dll",  L"dwmapi.dll",   L"propsys.dll",  L"cryptbase.dll",
    L"userenv.dll", L"profapi.dll", L"ntmarta.dll",  L"dnsapi.dll",   L"winnsi.dll",   L"rasadhlp.dll",
    L"fwpuclnt.dll", L"wshtcpip.dll", L"wship6.dll", L"sspicli.dll"};

template <std::size_t count>
void LoadFromSystemFolder(const wchar_t* const (&names)[count]) {
  wchar_t path[MAX_PATH];
  UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH - 20) return;
  path[folder++] = L'\\';
  for (const wchar_t* name : names) {
    UINT length = 0;
    while (name[length] != L'\0') ++length;
    if (folder + length >= MAX_PATH) continue;
    for (UINT i = 0; i <= length; ++i) path[folder + i] = name[i];
    // The DLL's own dependencies are searched from its folder, not the program's.
    LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

// A kernel32 function of this signature that older Windows may lack; null then.
template <typename Function>
Function KernelFunction(HMODULE kernel, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

void NTAPI RestrictDllSearchAtLoad(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) RestrictDllSearch();
}

}  // namespace

bool RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // SearchPathW (which ShellExecute uses) looks in the system folders before the current one.
  using FlagsFunction = BOOL(WINAPI*)(DWORD);
  auto setSearchPathMode = KernelFunction<FlagsFunction>(kernel, "SetSearchPathMode");
  if (setSearchPathMode) setSearchPathMode(kSafeSearchMode | kSearchModePermanent);

  auto setDefaultDllDirectories = KernelFunction<FlagsFunction>(kernel, "SetDefaultDllDirectories");
  bool restricted = setDefaultDllDirectories && setDefaultDllDirectories(kSearchSystem32);
  if (!restricted) {
    SetDllDirectoryW(L"");
    LoadFromSystemFolder(kFallbackFromSystemFolder);
  }
  LoadFromSystemFolder(kAlwaysFromSystemFolder);
  return restricted;
}

// The loader calls the executable's TLS callbacks after its static imports and
// before its entry point, and so before the run time's start-up code and every
// static constructor. The C run time's TLS directory lists the callbacks between
// its markers in .CRT$XLA and .CRT$XLZ.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK zendrelRestrictDllSearch = RestrictDllSearchAtLoad;
}

// The load-configuration directory. DependentLoadFlags (the field the toolchain's
// header still calls Reserved1) makes Windows 10 1607 and later resolve the static
// imports, and what they import in turn, from the system folder alone. GNU ld does
// not point the directory at the structure: tools/pe/load_config.py does after
// linking, finding it by its section of its own. Every other field stays 0: no
// SafeSEH table, no security cookie, no Control Flow Guard.
namespace {
constexpr IMAGE_LOAD_CONFIG_DIRECTORY MakeLoadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY config{};
  config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY);
  config.Reserved1 = kSearchSystem32;
  return config;
}
}  // namespace

extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY zendrelLoadConfig;
__attribute__((section(".ldcfg"), used)) const IMAGE_LOAD_CONFIG_DIRECTORY zendrelLoadConfig = MakeLoadConfig();
}
