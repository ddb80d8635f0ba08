/*
 * Picks a backend from the form of the address and hands each statement to it through its function
 * table, so that callers need not know which library answers. OpenDatabase comes first, since
 * RunSql and CloseDatabase work through the backend and connection it sets. The address helpers
 * locate passwords by position, so that masking leaves the rest of the text as it was.
 */
#include "collector/store_database.h"

#include <algorithm>

std::atomic<std::uint64_t> databaseReconnects{0};

SqlValue SqlNull() { return {SqlValue::Null, 0, 0.0, {}}; }
SqlValue SqlInteger(std::int64_t value) { return {SqlValue::Integer, value, 0.0, {}}; }
SqlValue SqlReal(double value) { return {SqlValue::Real, 0, value, {}}; }
SqlValue SqlText(const std::string& value) { return {SqlValue::Text, 0, 0.0, value}; }
SqlValue SqlBytes(const std::string& value) { return {SqlValue::Bytes, 0, 0.0, value}; }

namespace {

bool IsPostgresAddress(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// Where the password of a postgresql:// address lies: [*begin, *end) of `where`.
// Either "user:PASSWORD@" before the host, or a "password=PASSWORD" parameter.
bool FindPassword(const std::string& where, std::size_t from, std::size_t* begin, std::size_t* end) {
  if (!IsPostgresAddress(where)) return false;
  std::size_t start = where.find("://") + 3;
  std::size_t authorityEnd = std::min(where.find_first_of("/?", start), where.size());
  std::size_t at = where.rfind('@', authorityEnd);
  if (from <= start && at != std::string::npos && at >= start) {
    std::size_t colon = where.find(':', start);
    if (colon < at) {
      *begin = colon + 1;
      *end = at;
      return true;
    }
  }
  std::size_t query = where.find('?', start);
  for (std::size_t p = query; p != std::string::npos && p < where.size(); p = where.find('&', p + 1)) {
    if (where.compare(p + 1, 9, "password=") == 0 && p + 10 >= from) {
      *begin = p + 10;
      *end = std::min(where.find('&', *begin), where.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ShownAddress(const std::string& where) {
  std::string shown = where;
  std::size_t begin, end, from = 0;
  while (FindPassword(shown, from, &begin, &end)) {
    shown.replace(begin, end - begin, "***");
    // Going on behind the stars is what ends the loop: from now lies past start, and past this
    // parameter, so the same password is not found again.
    from = begin + 3;
  }
  return shown;
}

bool AddressHasPassword(const std::string& where) {
  std::size_t begin, end;
  return FindPassword(where, 0, &begin, &end);
}

bool OpenDatabase(const std::string& where, Database* db, std::string* why) {
  bool postgres = IsPostgresAddress(where);
  db->backend = postgres ? &kPostgresBackend : &kSqliteBackend;
  db->connection = db->backend->open(where, why);
  return db->connection != nullptr;
}

bool RunSql(Database& db, const std::string& sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
            std::string* why) {
  // The backends write the reason through the pointer without testing it, so a caller that passes
  // none still needs a string behind it.
  std::string ignored;
  return db.backend->run(db.connection, sql, values, rows, why ? why : &ignored);
}

void CloseDatabase(Database& db) {
  if (db.connection) db.backend->close(db.connection);
  // Makes a second close do nothing.
  db.connection = nullptr;
}
