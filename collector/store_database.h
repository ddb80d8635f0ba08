// The seam between the report store and its database: SQLite in a file (the
// embedded default) or PostgreSQL at a postgresql:// address. Statements are
// written once, with "?" for each parameter; values are always bound, never
// pasted into the text.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SqlValue {
  enum Type { Null, Integer, Real, Text, Bytes } type;
  std::int64_t integer;
  double real;
  std::string text;  // Text (UTF-8) and Bytes
};
SqlValue SqlNull();
SqlValue SqlInteger(std::int64_t value);
SqlValue SqlReal(double value);
SqlValue SqlText(const std::string& value);
SqlValue SqlBytes(const std::string& value);

// A result row: each column as text (bytes for a blob column), or nothing for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

// One backend: its spellings of what the two dialects write differently, and
// its three operations over an open connection.
struct DatabaseBackend {
  const char* name;
  const char* bytesType;  // the column type of raw bytes
  const char* rowIdColumn;  // "id" as an ever-growing primary key
  const char* beginSql;     // starts a transaction that writes
  std::size_t mostBoundValues;  // in one statement
  void* (*open)(const std::string& where, std::string* why);
  // Runs one statement in its own transaction; rows, when given, receive its result.
  bool (*run)(void* connection, const std::string& sql, const std::vector<SqlValue>& values,
              std::vector<SqlRow>* rows, std::string* why);
  void (*close)(void* connection);
  // Runs one statement once for each list of values, inside a transaction the
  // caller began; null where one statement of many rows serves better.
  bool (*runForEach)(void* connection, const std::string& sql, const std::vector<std::vector<SqlValue>>& values,
                     std::string* why);
};
extern const DatabaseBackend kSqliteBackend;
extern const DatabaseBackend kPostgresBackend;

struct Database {
  const DatabaseBackend* backend = nullptr;
  void* connection = nullptr;
};

// The address as it may be shown: a password in a postgresql:// address (in its
// user part or as password=...) becomes "***". A file name is shown as it is.
std::string ShownAddress(const std::string& where);
// Whether a postgresql:// address carries a password, which every user of the
// machine can read in the process list.
bool AddressHasPassword(const std::string& where);

// "postgresql://..." (or "postgres://...") is PostgreSQL; anything else is a SQLite file.
bool OpenDatabase(const std::string& where, Database* db, std::string* why);
bool RunSql(Database& db, const std::string& sql, const std::vector<SqlValue>& values = {},
            std::vector<SqlRow>* rows = nullptr, std::string* why = nullptr);
void CloseDatabase(Database& db);

// Connections to a database server opened again after one broke, by any store of the process.
extern std::atomic<std::uint64_t> databaseReconnects;
