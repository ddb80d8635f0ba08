// The report store in a SQLite file: write-ahead logging, so that a summary can
// read while collectors write, and a full sync at each commit, so that a report
// is on disk before it is acknowledged. Its pages are cached generously (64 MiB):
// the unique key's inserts land all over its index, which would otherwise be read
// back from the file again and again. A lock held by another process is waited
// for a bounded time, then the write counts as failed (and its reports go unanswered).
#include <sqlite3.h>

#include "collector/sqlite_checkpointer.h"
#include "collector/store_database.h"

namespace {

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
  if (!kSqliteBackend.run(db, "PRAGMA journal_mode=WAL", {}, &mode, why) ||
      !kSqliteBackend.run(db, "PRAGMA synchronous=FULL", {}, nullptr, why) ||
      !kSqliteBackend.run(db, "PRAGMA cache_size=-65536", {}, nullptr, why)) {
    sqlite3_close(db);
    return nullptr;
  }
  if (mode.empty() || mode[0].empty() || mode[0][0] != std::optional<std::string>("wal")) {
    *why = "the file cannot be put into write-ahead logging";
    sqlite3_close(db);
    return nullptr;
  }
  CheckpointInBackground(db, where);
  return db;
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

bool RunSqlite(void* connection, const std::string& sql, const std::vector<SqlValue>& values,
               std::vector<SqlRow>* rows, std::string* why) {
  auto* db = static_cast<sqlite3*>(connection);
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

// The writer sends the same statement batch after batch: it stays prepared, for
// the one connection it was prepared on, until that connection closes.
sqlite3* preparedFor = nullptr;
std::string preparedSql;
sqlite3_stmt* preparedStatement = nullptr;

// One statement prepared once and stepped for each row: far cheaper than parsing
// one statement of hundreds of rows.
bool RunSqliteForEach(void* connection, const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                      std::string* why) {
  auto* db = static_cast<sqlite3*>(connection);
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
  if (preparedFor == connection) {
    sqlite3_finalize(preparedStatement);
    preparedStatement = nullptr;
    preparedFor = nullptr;
  }
  StopCheckpointing(static_cast<sqlite3*>(connection));
  sqlite3_close(static_cast<sqlite3*>(connection));
}

}  // namespace

// IMMEDIATE: a transaction takes the write lock at its start rather than at its
// first insert. 30000 values stay below SQLite's 32766.
const DatabaseBackend kSqliteBackend = {"SQLite", "BLOB", "id INTEGER PRIMARY KEY", "BEGIN IMMEDIATE", 30000,
                                        OpenSqlite, RunSqlite, CloseSqlite, RunSqliteForEach};
