#include "collector/sqlite_checkpointer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// 16 MiB of log in 4 KiB pages starts a pass. Should the thread fall far behind
// (a summary holding an old snapshot keeps the log from starting over), the writer
// copies everything itself, as SQLite would, so that the log stays bounded.
constexpr int kPassPages = 4096;
constexpr int kWriterCopiesAllPages = 65536;
constexpr int kSqliteOwnPages = 1000;  // SQLite's own automatic checkpoint

std::mutex lock;  // guards everything below but the atomics
std::condition_variable passWanted;
std::string logFile;
std::thread checkpointer;
bool due = false, stopping = false;
std::atomic<bool> passDone{false};
std::atomic<sqlite3*> watched{nullptr};  // the writer whose log this thread copies

void CopyLogWhenDue() {
  sqlite3* db = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (sqlite3_open_v2(logFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);  // the writer's own fallback keeps the log bounded
      return;
    }
  }
  sqlite3_busy_timeout(db, 1000);
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    passWanted.wait(hold, [] { return due || stopping; });
    if (stopping) break;
    due = false;
    hold.unlock();
    // PASSIVE: copies what is committed, and never holds up the writer's commits.
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
      passDone = true;
    hold.lock();
  }
  hold.unlock();
  sqlite3_close(db);
}

// Called by SQLite after each of the writer's commits, with the log's length in pages.
int AfterCommit(void*, sqlite3* db, const char*, int pages) {
  if (db != watched.load()) {  // a connection opened before the one watched now: as SQLite itself would
    if (pages >= kSqliteOwnPages) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (passDone.exchange(false) || pages >= kWriterCopiesAllPages) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (pages < kPassPages) return SQLITE_OK;
  std::lock_guard<std::mutex> hold(lock);
  if (!checkpointer.joinable() && !stopping) checkpointer = std::thread(CopyLogWhenDue);
  due = true;
  passWanted.notify_one();
  return SQLITE_OK;
}

}  // namespace

void CheckpointInBackground(sqlite3* db, const std::string& file) {
  StopCheckpointing(watched.load());
  std::lock_guard<std::mutex> hold(lock);
  watched = db;
  logFile = file;
  due = stopping = false;
  passDone = false;
  sqlite3_wal_hook(db, AfterCommit, nullptr);  // in place of SQLite's automatic checkpoint
}

void StopCheckpointing(sqlite3* db) {
  if (!db) return;
  std::thread stopped;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (db != watched.load()) return;
    stopping = true;
    passWanted.notify_one();
    stopped.swap(checkpointer);
    watched = nullptr;
  }
  if (stopped.joinable()) stopped.join();
}
