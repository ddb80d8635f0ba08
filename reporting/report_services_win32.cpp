#include <windows.h>
#include <wincrypt.h>
#include <process.h>

#include <new>

#include "reporting/report_services.h"

// Each draw opens and releases its own provider: no handle outlives one draw.
// CRYPT_VERIFYCONTEXT asks for no key container: random bytes need none, and a
// user without a default container (every new profile) would otherwise be
// refused and every identifier and nonce would come from the fallbacks.
bool DrawCryptoRandom(void* buffer, std::size_t length) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  BOOL drawn = CryptGenRandom(provider, static_cast<DWORD>(length), static_cast<BYTE*>(buffer));
  CryptReleaseContext(provider, 0);
  return drawn != FALSE;
}

std::uint32_t UserDefaultLcid() { return GetUserDefaultLCID(); }

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void __cdecl RunThread(void* start) {
  ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  s.body(s.argument);
}

}  // namespace

bool StartDetachedThread(void (*body)(void*), void* argument) {
  auto* start = new (std::nothrow) ThreadStart{body, argument};
  if (!start) return false;
  if (_beginthread(RunThread, 0, start) == static_cast<uintptr_t>(-1)) {
    delete start;
    return false;
  }
  return true;
}

struct ReportMutex {
  CRITICAL_SECTION section;
};

ReportMutex* NewReportMutex() {
  auto* mutex = new ReportMutex;
  InitializeCriticalSection(&mutex->section);
  return mutex;
}
void LockReportMutex(ReportMutex* mutex) { EnterCriticalSection(&mutex->section); }
void UnlockReportMutex(ReportMutex* mutex) { LeaveCriticalSection(&mutex->section); }
