// The report store in PostgreSQL, for makers whose several collectors write to
// one database. Every call is bounded: the connection by connect_timeout, each
// statement by a deadline of our own (a stopped server still completes TCP, so
// only the client can tell), by the server's statement_timeout, and a dead peer
// by TCP keepalives and tcp_user_timeout. A statement that fails with the
// connection, or runs out of time, drops the connection; the next statement opens
// it again, but no sooner than a back-off that doubles up to half a second, so
// that a server that is down costs each batch nothing but a failed attempt now
// and then, and one that came back is used again within the second.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "collector/store_database.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Oid kByteaType = 17;
constexpr int kStatementMilliseconds = 5000;
constexpr double kFirstBackOffSeconds = 0.05;
constexpr double kLongestBackOffSeconds = 0.5;

struct Postgres {
  std::string where;
  PGconn* db = nullptr;
  Clock::time_point nextAttempt;
  double backOff = kFirstBackOffSeconds;
  // The inserts prepared on this connection, by their text: the server then parses
  // and plans each batch size once instead of for every batch.
  std::map<std::string, std::string> prepared;
};

void IgnoreNotice(void*, const char*) {}  // "relation already exists, skipping" and the like

std::string Message(const PGconn* db) {
  std::string text = db ? PQerrorMessage(db) : "out of memory";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Opens a connection with every bound set; the address may override them.
PGconn* Connect(const std::string& where, std::string* why) {
  const std::string statement = "-c statement_timeout=" + std::to_string(kStatementMilliseconds);
  const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "options", "dbname", nullptr};
  const char* values[] = {"3", "1", "5", "2", "2", "5000", statement.c_str(), where.c_str(), nullptr};
  PGconn* db = PQconnectdbParams(keys, values, 1);
  if (!db || PQstatus(db) != CONNECTION_OK) {
    *why = Message(db);
    PQfinish(db);
    return nullptr;
  }
  PQsetNoticeProcessor(db, IgnoreNotice, nullptr);
  return db;
}

void* OpenPostgres(const std::string& where, std::string* why) {
  PGconn* db = Connect(where, why);
  if (!db) return nullptr;
  return new Postgres{where, db, Clock::now(), kFirstBackOffSeconds, {}};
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

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// Waits for the connection's socket; false when the deadline passed first.
bool WaitFor(PGconn* db, short events, Clock::time_point deadline) {
  pollfd p{PQsocket(db), events, 0};
  for (;;) {
    int left = MillisecondsLeft(deadline);
    int ready = poll(&p, 1, left);
    if (ready > 0) return true;
    if (ready == 0 || left == 0) return false;
  }
}

// Waits for the last result of what was just sent, by the deadline at most.
// Null with *why when it failed or ran out of time.
PGresult* AwaitResult(PGconn* db, Clock::time_point deadline, std::string* why) {
  for (int flushed; (flushed = PQflush(db)) != 0;) {
    if (flushed < 0 || !WaitFor(db, POLLOUT | POLLIN, deadline) || !PQconsumeInput(db)) {
      *why = flushed < 0 || MillisecondsLeft(deadline) > 0 ? Message(db) : "no answer from the database in time";
      return nullptr;
    }
  }
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(db)) {
      if (!WaitFor(db, POLLIN, deadline)) {
        PQclear(last);
        *why = "no answer from the database in time";
        return nullptr;
      }
      if (!PQconsumeInput(db)) {
        PQclear(last);
        *why = Message(db);
        return nullptr;
      }
    }
    PGresult* result = PQgetResult(db);
    if (!result) break;
    PQclear(last);
    last = result;
  }
  if (!last) *why = Message(db);
  return last;
}

// An insert goes out as a prepared statement, prepared first if this connection has
// not seen its text; anything else as it is.
bool SendStatement(Postgres& p, const std::string& sql, int count, const char* const* values, const int* lengths,
                   const int* formats, Clock::time_point deadline, std::string* why) {
  if (sql.rfind("INSERT ", 0) != 0) {
    if (PQsendQueryParams(p.db, Numbered(sql).c_str(), count, nullptr, values, lengths, formats, 0)) return true;
    *why = Message(p.db);
    return false;
  }
  auto found = p.prepared.find(sql);
  if (found == p.prepared.end()) {
    std::string name = "insert_" + std::to_string(p.prepared.size() + 1);
    if (!PQsendPrepare(p.db, name.c_str(), Numbered(sql).c_str(), count, nullptr)) {
      *why = Message(p.db);
      return false;
    }
    PGresult* result = AwaitResult(p.db, deadline, why);
    bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (result && !ok) *why = Message(p.db);
    PQclear(result);
    if (!ok) return false;
    found = p.prepared.emplace(sql, name).first;
  }
  if (PQsendQueryPrepared(p.db, found->second.c_str(), count, values, lengths, formats, 0)) return true;
  *why = Message(p.db);
  return false;
}

// Sends the statement and waits for its last result, by the deadline at most.
// Null with *why when it failed or ran out of time.
PGresult* Execute(Postgres& p, const std::string& sql, const std::vector<SqlValue>& values, std::string* why) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStatementMilliseconds);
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
  if (PQsetnonblocking(p.db, 1) != 0) {
    *why = Message(p.db);
    return nullptr;
  }
  if (!SendStatement(p, sql, static_cast<int>(values.size()), pointers.data(), lengths.data(), formats.data(),
                     deadline, why))
    return nullptr;
  return AwaitResult(p.db, deadline, why);
}

// The open connection, or one opened again once the back-off allows; null with *why otherwise.
PGconn* Connection(Postgres& p, std::string* why) {
  if (p.db) return p.db;
  if (Clock::now() < p.nextAttempt) {
    *why = "the database is unreachable; trying again shortly";
    return nullptr;
  }
  p.db = Connect(p.where, why);
  if (p.db) {
    p.backOff = kFirstBackOffSeconds;
    databaseReconnects.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "zendrel-collector: connected to the database again\n");
    return p.db;
  }
  p.nextAttempt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.backOff));
  p.backOff = std::min(kLongestBackOffSeconds, p.backOff * 2);
  return nullptr;
}

void Disconnect(Postgres& p) {
  PQfinish(p.db);
  p.db = nullptr;
  p.prepared.clear();
  p.nextAttempt = Clock::now();  // the first attempt again at once: the fault may have been one connection's
}

bool RunPostgres(void* connection, const std::string& sql, const std::vector<SqlValue>& values,
                 std::vector<SqlRow>* rows, std::string* why) {
  auto& p = *static_cast<Postgres*>(connection);
  PGconn* db = Connection(p, why);
  if (!db) return false;
  PGresult* result = Execute(p, sql, values, why);
  if (!result || PQstatus(db) == CONNECTION_BAD) {
    PQclear(result);
    Disconnect(p);
    return false;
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

void ClosePostgres(void* connection) {
  auto* p = static_cast<Postgres*>(connection);
  PQfinish(p->db);
  delete p;
}

}  // namespace

const DatabaseBackend kPostgresBackend = {"PostgreSQL", "BYTEA", "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
                                          "BEGIN", 65535, OpenPostgres, RunPostgres, ClosePostgres,
                                          nullptr};
