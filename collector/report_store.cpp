/*
 * Keeps reports as rows of one table and deletes them by age or by machine. ReportColumns and
 * RowValues are two halves of one list: the first names the columns, the second gives a frame's
 * values in the same order, and StoreReports joins them into INSERT statements. The backend's own
 * figures and functions decide how rows are grouped, but either way a batch is kept whole or not
 * at all. OpenReportStore sets up the shared connection that storing, checking and expiry use; the
 * table's creation and a machine's deletion take the database as an argument.
 */
#include "collector/report_store.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>

#include "collector/code_page_text.h"
#include "collector/report_fields.h"

namespace {

Database reportStore;

struct Column {
  std::string name;
  std::string type;
};

// Every column but the row id, in the order StoreReport binds them.
std::vector<Column> ReportColumns(const Database& db) {
  // A column added, moved or dropped here needs the same change in RowValues, since values are
  // matched to names by position alone.
  std::vector<Column> columns = {
      {"received_at", "DOUBLE PRECISION NOT NULL"}, {"listen", "TEXT NOT NULL"}, {"peer", "TEXT NOT NULL"},
      {"kind", "BIGINT NOT NULL"}, {"kind_name", "TEXT NOT NULL"}, {"nonce", "TEXT NOT NULL"},
      {"machine_id", "TEXT NOT NULL"}, {"torrent_id", "TEXT NOT NULL"}, {"locale", "BIGINT NOT NULL"},
      {"fixed_value", "BIGINT NOT NULL"}, {"project", "TEXT NOT NULL"},
      {"project_bytes", std::string(db.backend->bytesType) + " NOT NULL"}, {"payload_length", "BIGINT NOT NULL"},
      {"outcome_text", "TEXT"}};
  // These may be null: a null says that the report had no outcome or no statistics, and the
  // summary relies on that.
  for (const OutcomeValueLayout& value : kOutcomeValueLayouts) columns.push_back({value.column, "BIGINT"});
  for (const StatisticsFieldLayout& field : kStatisticsFields)
    columns.push_back({field.column, field.type == WireType::F32 ? "DOUBLE PRECISION" : "BIGINT"});
  columns.push_back({"frame", std::string(db.backend->bytesType) + " NOT NULL"});
  return columns;
}

std::vector<SqlValue> RowValues(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from) {
  ReportFields r = DecodeReport(frame);
  std::vector<SqlValue> values;
  // Room for the 15 single values (14 below and the frame) and the two groups, so the pushes do
  // not reallocate.
  values.reserve(16 + kOutcomeValues + kStatisticsFieldCount);
  values = {
      SqlReal(from.time), SqlText(from.listen), SqlText(from.peer), SqlInteger(r.kind), SqlText(ReportKindName(r.kind)),
      SqlText(r.nonce), SqlText(r.machineId), SqlText(r.torrentId), SqlInteger(r.locale), SqlInteger(r.fixed),
      SqlText(DisplayText(r.project)), SqlBytes(r.project), SqlInteger(static_cast<std::int64_t>(r.payload.size())),
      r.kind == static_cast<std::uint32_t>(ReportKind::Outcome) ? SqlText(DisplayText(r.payload)) : SqlNull()};
  for (std::size_t i = 0; i < kOutcomeValues; ++i) values.push_back(r.hasOutcome ? SqlInteger(r.outcome[i]) : SqlNull());
  for (std::size_t i = 0; i < kStatisticsFieldCount; ++i) {
    if (r.statistics.empty()) {
      values.push_back(SqlNull());
    } else {
      const StatisticsValue& v = r.statistics[i];
      // NaN and infinity are stored as null, much as the JSON line writes them, so a null in a
      // real column does not prove that the statistics were missing.
      values.push_back(!v.real ? SqlInteger(v.integer) : std::isfinite(v.number) ? SqlReal(v.number) : SqlNull());
    }
  }
  values.push_back(SqlBytes(std::string(frame.begin(), frame.end())));
  return values;
}

}  // namespace

bool CreateReportTable(Database& db, std::string* why) {
  std::string sql = "CREATE TABLE IF NOT EXISTS reports (" + std::string(db.backend->rowIdColumn);
  // A table that exists is left as it is, so a new column in ReportColumns does not reach older
  // stores through this statement.
  for (const Column& c : ReportColumns(db)) sql += ", " + c.name + " " + c.type;
  // The ON CONFLICT clause of StoreReports names this pair and needs the constraint to exist.
  sql += ", UNIQUE (machine_id, nonce))";
  // The summary reads by time. The index by run that stores made before had every
  // insert land at a random place in it, which cost more than the rest of the row,
  // and no query used it.
  return RunSql(db, sql, {}, nullptr, why) &&
         RunSql(db, "CREATE INDEX IF NOT EXISTS reports_by_time ON reports (received_at)", {}, nullptr, why) &&
         RunSql(db, "DROP INDEX IF EXISTS reports_by_run", {}, nullptr, why);
}

bool OpenReportStore(const std::string& where, std::string* why) {
  if (!OpenDatabase(where, &reportStore, why)) return false;
  if (CreateReportTable(reportStore, why)) return true;
  // A connection without its table must not stay behind as the open store.
  CloseReportStore();
  return false;
}

bool StoreReports(const std::vector<ReceivedReport>& reports, std::string* why) {
  // Without a store this counts as success, so that a collector that writes only JSON lines can
  // still acknowledge.
  if (!reportStore.connection || reports.empty()) return true;
  std::vector<Column> columns = ReportColumns(reportStore);
  std::string names, marks;
  for (const Column& c : columns) {
    names += (names.empty() ? "" : ", ") + c.name;
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string conflict = " ON CONFLICT (machine_id, nonce) DO NOTHING";
  // Such a backend takes a one-row statement and runs it for each row; the transaction around it
  // makes the batch one commit.
  if (reportStore.backend->runForEach) {
    std::vector<std::vector<SqlValue>> rows;
    rows.reserve(reports.size());
    for (const ReceivedReport& r : reports) rows.push_back(RowValues(r.frame, r.from));
    std::string sql = "INSERT INTO reports (" + names + ") VALUES (" + marks + ")" + conflict;
    if (!RunSql(reportStore, reportStore.backend->beginSql, {}, nullptr, why)) return false;
    if (reportStore.backend->runForEach(reportStore.connection, sql, rows, why) &&
        RunSql(reportStore, "COMMIT", {}, nullptr, why))
      return true;
    // Reached when an insert or the COMMIT itself failed. `why` is not passed on, so it keeps the
    // reason of the first failure.
    RunSql(reportStore, "ROLLBACK");
    return false;
  }
  // Many rows to one statement, as many as the backend binds at once; more than one
  // statement in a transaction of their own. Row counts are powers of two, so that a
  // backend that prepares its statements has only a few of them, whatever the batch.
  std::size_t perStatement = std::max<std::size_t>(1, reportStore.backend->mostBoundValues / columns.size());
  // The largest power of two that fits both limits. With perStatement 20 and 45 reports the
  // statements take 16, 16, 8, 4 and 1 rows.
  auto rowsInStatement = [perStatement](std::size_t left) {
    std::size_t rows = 1;
    while (rows * 2 <= std::min(perStatement, left)) rows *= 2;
    return rows;
  };
  // A single statement is atomic by itself, so the extra round trips for BEGIN and COMMIT are
  // spent only when there are several.
  bool several = rowsInStatement(reports.size()) < reports.size();
  if (several && !RunSql(reportStore, reportStore.backend->beginSql, {}, nullptr, why)) return false;
  for (std::size_t first = 0, count = 0; first < reports.size(); first += count) {
    count = rowsInStatement(reports.size() - first);
    std::string sql = "INSERT INTO reports (" + names + ") VALUES ";
    std::vector<SqlValue> values;
    values.reserve(count * columns.size());
    for (std::size_t i = first; i < first + count; ++i) {
      // One group of marks per row; the values are laid end to end in the same order, so row and
      // mark stay matched.
      sql += (i == first ? "(" : ", (") + marks + ")";
      std::vector<SqlValue> row = RowValues(reports[i].frame, reports[i].from);
      std::move(row.begin(), row.end(), std::back_inserter(values));
    }
    sql += conflict;
    if (!RunSql(reportStore, sql, values, nullptr, why)) {
      if (several) RunSql(reportStore, "ROLLBACK");
      return false;
    }
  }
  if (several && !RunSql(reportStore, "COMMIT", {}, nullptr, why)) {
    RunSql(reportStore, "ROLLBACK");
    return false;
  }
  return true;
}

void CloseReportStore() { CloseDatabase(reportStore); }

bool ReportStoreIsOpen() { return reportStore.connection != nullptr; }

// For an open store only; the writer asks ReportStoreIsOpen first.
bool CheckReportStore(std::string* why) { return RunSql(reportStore, "SELECT 1", {}, nullptr, why); }

// Both dialects return the ids of what a DELETE took, so that one statement
// tells how many rows went.
bool DeleteReportsBefore(double time, std::size_t most, std::size_t* deleted, std::string* why) {
  // The inner SELECT carries the order and the limit, which PostgreSQL's DELETE does not accept,
  // and the index on received_at serves it.
  std::vector<SqlRow> gone;
  bool ok = RunSql(reportStore,
                   "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE received_at < ? "
                   "ORDER BY received_at LIMIT ?) RETURNING id",
                   {SqlReal(time), SqlInteger(static_cast<std::int64_t>(most))}, &gone, why);
  *deleted = gone.size();
  return ok;
}

// There is no limit here, and an id comes back for each row deleted. The unique constraint starts
// with machine_id, so its index finds the rows.
bool DeleteMachineReports(Database& db, const std::string& machineId, std::size_t* deleted, std::string* why) {
  std::vector<SqlRow> gone;
  bool ok = RunSql(db, "DELETE FROM reports WHERE machine_id = ? RETURNING id", {SqlText(machineId)}, &gone,
                   why);
  *deleted = gone.size();
  return ok;
}
