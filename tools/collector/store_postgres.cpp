// The report store in PostgreSQL, for makers whose several collectors write to
// one database. Each statement commits on its own; a connection that broke (a
// restarted server) is opened again once before a statement counts as failed.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

#include "tools/collector/store_database.h"

namespace {

constexpr Oid kByteaType = 17;

void IgnoreNotice(void*, const char*) {}  // "relation already exists, skipping" and the like

std::string Message(const PGconn* db) {
  std::string text = db ? PQerrorMessage(db) : "out of memory";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void* OpenPostgres(const std::string& where, std::string* why) {
  const char* keys[] = {"dbname", "connect_timeout", nullptr};
  const char* values[] = {where.c_str(), "10", nullptr};
  PGconn* db = PQconnectdbParams(keys, values, 1);
  if (!db || PQstatus(db) != CONNECTION_OK) {
    *why = Message(db);
    PQfinish(db);
    return nullptr;
  }
  PQsetNoticeProcessor(db, IgnoreNotice, nullptr);
  return db;
}

// "?" → "$1", "$2", …: our statements hold no "?" of their own.
std::string Numbered(const std::string& sql) {
  std::string text;
  int n = 0;
  for (char c : sql) text += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
  return text;
}

std::string FromHex(const char* text) {  // bytea's text form: "\x" and two digits a byte
  std::string bytes;
  for (const char* p = text + 2; p[0] && p[1]; p += 2)
    bytes += static_cast<char>(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
  return bytes;
}

PGresult* Execute(PGconn* db, const std::string& sql, const std::vector<SqlValue>& values) {
  std::vector<std::string> texts(values.size());
  std::vector<const char*> pointers(values.size());
  std::vector<int> lengths(values.size()), formats(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const SqlValue& v = values[i];
    char number[40];
    if (v.type == SqlValue::Integer) texts[i] = std::to_string(v.integer);
    if (v.type == SqlValue::Real) {
      std::snprintf(number, sizeof number, "%.17g", v.real);
      texts[i] = number;
    }
    if (v.type == SqlValue::Text || v.type == SqlValue::Bytes) texts[i] = v.text;
    pointers[i] = v.type == SqlValue::Null ? nullptr : texts[i].c_str();
    lengths[i] = static_cast<int>(texts[i].size());
    formats[i] = v.type == SqlValue::Bytes ? 1 : 0;
  }
  return PQexecParams(db, Numbered(sql).c_str(), static_cast<int>(values.size()), nullptr, pointers.data(),
                      lengths.data(), formats.data(), 0);
}

bool RunPostgres(void* connection, const std::string& sql, const std::vector<SqlValue>& values,
                 std::vector<SqlRow>* rows, std::string* why) {
  auto* db = static_cast<PGconn*>(connection);
  PGresult* result = Execute(db, sql, values);
  if (PQstatus(db) == CONNECTION_BAD) {
    PQclear(result);
    PQreset(db);
    result = Execute(db, sql, values);
  }
  ExecStatusType status = PQresultStatus(result);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) *why = Message(db);
  for (int r = 0; ok && rows && r < PQntuples(result); ++r) {
    SqlRow row;
    for (int c = 0; c < PQnfields(result); ++c) {
      if (PQgetisnull(result, r, c)) {
        row.emplace_back();
      } else {
        const char* text = PQgetvalue(result, r, c);
        row.emplace_back(PQftype(result, c) == kByteaType ? FromHex(text) : std::string(text));
      }
    }
    rows->push_back(row);
  }
  PQclear(result);
  return ok;
}

void ClosePostgres(void* connection) { PQfinish(static_cast<PGconn*>(connection)); }

}  // namespace

const DatabaseBackend kPostgresBackend = {"PostgreSQL", "BYTEA", "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
                                          OpenPostgres, RunPostgres, ClosePostgres};
