// Operating-system services the usage reports need: random bytes, the user's
// locale, the process id, a thread per delivery and one lock. One implementation
// file per platform.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills the buffer from the system's cryptographic random source, opened and
// released for this one draw. False when the source cannot be opened or the draw fails.
bool DrawCryptoRandom(void* buffer, std::size_t length);

// The current user's default locale as a Windows locale identifier (LCID).
std::uint32_t UserDefaultLcid();

std::uint32_t CurrentProcessId();

// Runs body(argument) on a new detached thread with the default stack size.
// False when the thread could not be started (body is then never called).
bool StartDetachedThread(void (*body)(void*), void* argument);

// A mutual-exclusion lock that lives until the process ends.
struct ReportMutex;
ReportMutex* NewReportMutex();
void LockReportMutex(ReportMutex* mutex);
void UnlockReportMutex(ReportMutex* mutex);
