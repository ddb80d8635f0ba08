// The report store in a SQLite file: write-ahead logging, so that a summary can
// read while collectors write. A commit only writes the log; the sync that puts it
// on disk is a call of its own (SyncSqliteLog), which the collector makes on another
// thread while the next batch is inserted, and before any report of the commit is
// acknowledged. That is the durability of a full sync at each commit without
// holding the inserts up for the disk. Its pages are cached generously (64 MiB):
// the unique key's inserts land all over its index, which would otherwise be read
// back from the file again and again. A lock held by another process is waited
// for a bounded time, then the write counts as failed (and its reports go unanswered).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "tools/collector/sqlite_checkpointer.h"
#include "tools/collector/store_database.h"

namespace {

struct Sqlite {
  sqlite3* db;
  std::string logPath;  // the write-ahead log, "<file>-wal"
  std::mutex logLock;   // guards logFd
  int logFd = -1;       // the log, opened by the first sync
};

sqlite3* Handle(void* connection) { return static_cast<Sqlite*>(connection)->db; }

bool RunOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
           std::string* why);

void* OpenSqlite(const std::string& where, std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(where.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  // Several collectors may share one file; a writer waits for the others this long,
  // no longer, so that a lock another process keeps holds up only its reports.
  sqlite3_busy_timeout(db, 1000);
  std::vector<SqlRow> mode;
  // NORMAL: in write-ahead logging, a commit writes the log without syncing it, and
  // checkpoints still sync; SyncSqliteLog syncs the log itself.
  if (!RunOn(db, "PRAGMA journal_mode=WAL", {}, &mode, why) || !RunOn(db, "PRAGMA synchronous=NORMAL", {}, nullptr, why) ||
      !RunOn(db, "PRAGMA cache_size=-65536", {}, nullptr, why)) {
    sqlite3_close(db);
    return nullptr;
  }
  if (mode.empty() || mode[0].empty() || mode[0][0] != std::optional<std::string>("wal")) {
    *why = "the file cannot be put into write-ahead logging";
    sqlite3_close(db);
    return nullptr;
  }
  CheckpointInBackground(db, where);
  const char* file = sqlite3_db_filename(db, "main");
  return new Sqlite{db, std::string(file && *file ? file : where.c_str()) + "-wal"};
}

// SQLITE_STATIC where the values outlive every step of the statement.
bool Bind(sqlite3_stmt* statement, int index, const SqlValue& v, sqlite3_destructor_type keep = SQLITE_TRANSIENT) {
  switch (v.type) {
    case SqlValue::Null: return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case SqlValue::Integer: return sqlite3_bind_int64(statement, index, v.integer) == SQLITE_OK;
    case SqlValue::Real: return sqlite3_bind_double(statement, index, v.real) == SQLITE_OK;
    case SqlValue::Text:
      return sqlite3_bind_text(statement, index, v.text.data(), static_cast<int>(v.text.size()), keep) == SQLITE_OK;
    case SqlValue::Bytes:
      return sqlite3_bind_blob(statement, index, v.text.data(), static_cast<int>(v.text.size()), keep) == SQLITE_OK;
  }
  return false;
}

SqlRow ReadRow(sqlite3_stmt* statement) {
  SqlRow row;
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
      row.emplace_back();
    } else if (sqlite3_column_type(statement, i) == SQLITE_BLOB) {
      const void* bytes = sqlite3_column_blob(statement, i);
      row.emplace_back(std::string(static_cast<const char*>(bytes), sqlite3_column_bytes(statement, i)));
    } else {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.emplace_back(std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, i)));
    }
  }
  return row;
}

bool RunOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
           std::string* why) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < values.size(); ++i) ok = Bind(statement, static_cast<int>(i + 1), values[i]);
  int step = SQLITE_ROW;
  while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW)
    if (rows) rows->push_back(ReadRow(statement));
  ok = ok && step == SQLITE_DONE;
  if (!ok) *why = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return ok;
}

bool RunSqlite(void* connection, const std::string& sql, const std::vector<SqlValue>& values,
               std::vector<SqlRow>* rows, std::string* why) {
  return RunOn(Handle(connection), sql, values, rows, why);
}

// The writer sends the same statement batch after batch: it stays prepared, for
// the one connection it was prepared on, until that connection closes.
sqlite3* preparedFor = nullptr;
std::string preparedSql;
sqlite3_stmt* preparedStatement = nullptr;

// One statement prepared once and stepped for each row: far cheaper than parsing
// one statement of hundreds of rows.
bool RunSqliteForEach(void* connection, const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                      std::string* why) {
  sqlite3* db = Handle(connection);
  sqlite3_stmt*& statement = preparedStatement;
  if (preparedFor != db || preparedSql != sql) {
    sqlite3_finalize(statement);
    statement = nullptr;
    preparedFor = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      *why = sqlite3_errmsg(db);
      return false;
    }
    preparedFor = db;
    preparedSql = sql;
  }
  bool ok = true;
  for (std::size_t r = 0; ok && r < rows.size(); ++r) {
    for (std::size_t i = 0; ok && i < rows[r].size(); ++i)
      ok = Bind(statement, static_cast<int>(i + 1), rows[r][i], SQLITE_STATIC);
    ok = ok && sqlite3_step(statement) == SQLITE_DONE;
    if (!ok) *why = sqlite3_errmsg(db);
    sqlite3_reset(statement);
  }
  sqlite3_clear_bindings(statement);
  return ok;
}

void CloseSqlite(void* connection) {
  auto* c = static_cast<Sqlite*>(connection);
  if (preparedFor == c->db) {
    sqlite3_finalize(preparedStatement);
    preparedStatement = nullptr;
    preparedFor = nullptr;
  }
  StopCheckpointing(c->db);
  sqlite3_close(c->db);
  if (c->logFd >= 0) close(c->logFd);
  delete c;
}

bool Failed(const std::string& what, const std::string& path, std::string* why) {
  *why = what + " " + path + ": " + std::strerror(errno);
  return false;
}

// The log's descriptor for syncing: opened once, and again should the log have been
// made anew (it is deleted only when the last connection closes). When it is first
// opened its folder is synced too, so that a log the commits just created is found
// again after a power loss.
bool OpenLog(Sqlite& c, std::string* why) {
  struct stat named, opened;
  if (stat(c.logPath.c_str(), &named) != 0) return Failed("cannot find the log", c.logPath, why);
  if (c.logFd >= 0 && fstat(c.logFd, &opened) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
    return true;
  if (c.logFd >= 0) close(c.logFd);
  c.logFd = open(c.logPath.c_str(), O_RDWR | O_CLOEXEC);
  if (c.logFd < 0) return Failed("cannot open the log", c.logPath, why);
  std::size_t slash = c.logPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : c.logPath.substr(0, slash);
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = folderFd >= 0 && fsync(folderFd) == 0;
  if (folderFd >= 0) close(folderFd);
  if (!synced) {
    close(c.logFd);
    c.logFd = -1;
    return Failed("cannot sync the folder of", c.logPath, why);
  }
  return true;
}

// Everything committed before the call is on disk when it returns true. It touches
// only the log file, never the connection, so it may run while the connection commits.
bool SyncSqliteLog(void* connection, std::string* why) {
  auto& c = *static_cast<Sqlite*>(connection);
  std::lock_guard<std::mutex> hold(c.logLock);
  if (!OpenLog(c, why)) return false;
  if (fdatasync(c.logFd) != 0) return Failed("cannot sync the log", c.logPath, why);
  return true;
}

}  // namespace

// IMMEDIATE: a transaction takes the write lock at its start rather than at its
// first insert. 30000 values stay below SQLite's 32766.
const DatabaseBackend kSqliteBackend = {"SQLite", "BLOB", "id INTEGER PRIMARY KEY", "BEGIN IMMEDIATE", 30000,
                                        OpenSqlite, RunSqlite, CloseSqlite, RunSqliteForEach, SyncSqliteLog};
