/*
 * Supplies random bytes, the locale, the process id, detached threads and a lock through Linux and
 * POSIX calls. To start a thread, the function and its argument travel in a heap record that
 * passes from the starter to the new thread, which frees it. The lock wraps a std::mutex behind an
 * opaque type, so callers hold only a pointer.
 */
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "reporting/locale_lcid.h"
#include "reporting/report_services.h"

bool DrawCryptoRandom(void* buffer, std::size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  // One call may return fewer bytes than asked, so the rest is drawn until the buffer is full.
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The locale that the user's programs format with: LC_ALL overrides LANG, as
// the C library has it; unset or empty values fall through.
std::uint32_t UserDefaultLcid() {
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && value[0]) return LcidFromLocaleName(value);
  }
  return kLcidEnglishUnitedStates;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* start) {
  ThreadStart s = *static_cast<ThreadStart*>(start);
  // Freed before the body runs, so the record does not stay allocated for as long as the body
  // takes.
  delete static_cast<ThreadStart*>(start);
  s.body(s.argument);
  return nullptr;
}

}  // namespace

bool StartDetachedThread(void (*body)(void*), void* argument) {
  auto* start = new (std::nothrow) ThreadStart{body, argument};
  if (!start) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
    // RunThread never ran, so the record is still owned here; the argument stays with the caller.
    delete start;
    return false;
  }
  pthread_detach(thread);
  return true;
}

struct ReportMutex {
  std::mutex mutex;
};

ReportMutex* NewReportMutex() { return new ReportMutex; }
void LockReportMutex(ReportMutex* mutex) { mutex->mutex.lock(); }
void UnlockReportMutex(ReportMutex* mutex) { mutex->mutex.unlock(); }
