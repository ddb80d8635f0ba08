#include "tools/collector/store_database.h"

SqlValue SqlNull() { return {SqlValue::Null, 0, 0.0, {}}; }
SqlValue SqlInteger(std::int64_t value) { return {SqlValue::Integer, value, 0.0, {}}; }
SqlValue SqlReal(double value) { return {SqlValue::Real, 0, value, {}}; }
SqlValue SqlText(const std::string& value) { return {SqlValue::Text, 0, 0.0, value}; }
SqlValue SqlBytes(const std::string& value) { return {SqlValue::Bytes, 0, 0.0, value}; }

bool OpenDatabase(const std::string& where, Database* db, std::string* why) {
  bool postgres = where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
  db->backend = postgres ? &kPostgresBackend : &kSqliteBackend;
  db->connection = db->backend->open(where, why);
  return db->connection != nullptr;
}

bool RunSql(Database& db, const std::string& sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
            std::string* why) {
  std::string ignored;
  // The backends write their reason through why without checking it, so a null one is replaced by
  // a string that is thrown away.
  return db.backend->run(db.connection, sql, values, rows, why ? why : &ignored);
}

void CloseDatabase(Database& db) {
  if (db.connection) db.backend->close(db.connection);
  db.connection = nullptr;
}
