/*
 * Turns stored rows into figures per project. ReadStoredReports fetches the rows in the order
 * received, and SummariseReports groups them by project and machine, cuts each group into runs and
 * adds every run to its project. AddToRun gathers what the reports of one run say, and AddRun then
 * counts the finished run once, so repeated reports do not inflate the figures. The order of the
 * rows decides which run a report joins, so callers must keep it.
 */
#include "collector/report_summary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "collector/code_page_text.h"
#include "collector/report_fields.h"
#include "collector/report_store.h"

namespace {

// Sums of byte counts stop at the largest value rather than wrap: stores written
// before implausible counts were refused may still hold some.
std::int64_t SaturatedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Overflow needs two operands of the same sign, so the sign of b tells which end was passed:
  // INT64_MAX + 1 stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// `start` points into the vector given to SummariseReports, so a Run must not outlive that call.
struct Run {
  const StoredReport* start = nullptr;
  bool hasStatistics = false;
  bool hasOutcome = false;
  bool allZeroOutcome = false;
  bool otherOutcome = false;
  bool completed = false;
  bool installStarted = false;
  std::optional<std::int64_t> secondsToCompletion;
  std::int64_t webSeedBytes = 0;
  std::int64_t payloadDownload = 0;
};

void AddToRun(Run& run, const StoredReport& r) {
  if (r.hasStatistics) {
    run.hasStatistics = true;
    // The largest figure counts, not the sum: reports of 300 and then 200 bytes leave 300.
    // Negative counts are taken as 0.
    run.webSeedBytes = std::max(run.webSeedBytes, std::max<std::int64_t>(0, r.webSeedBytes));
    run.payloadDownload = std::max(run.payloadDownload, std::max<std::int64_t>(0, r.payloadDownload));
    if (r.forced) {
      run.completed = true;
      // Later forced reports do not replace the time of the first one added.
      if (!run.secondsToCompletion) run.secondsToCompletion = r.activeTime;
    }
  }
  if (r.hasOutcome) {
    run.hasOutcome = true;
    bool allZero = std::all_of(r.outcome, r.outcome + kOutcomeValues, [](long v) { return v == 0; });
    (allZero ? run.allZeroOutcome : run.otherOutcome) = true;
    if (r.outcome[3] == 1) run.completed = true;
    if (r.outcome[4] == 1) run.installStarted = true;
  }
}

void AddRun(ProjectFigures& f, const Run& run, std::vector<std::int64_t>& secondsToCompletion) {
  f.started += 1;
  f.runsByLocale[run.start->locale] += 1;
  if (run.allZeroOutcome && !run.otherOutcome && !run.hasStatistics) f.cancelledAtFolder += 1;
  if (run.hasStatistics || run.otherOutcome) f.pastFolder += 1;
  if (run.completed) f.completed += 1;
  if (run.installStarted) f.installsStarted += 1;
  if (run.completed && run.secondsToCompletion) secondsToCompletion.push_back(*run.secondsToCompletion);
  // The day is that of the start, even if the run completes after midnight, so a day never has
  // more completed than started runs.
  DayFigures& day = f.days[UtcDay(run.start->receivedAt)];
  day.started += 1;
  if (run.completed) day.completed += 1;
  f.webSeedBytes = SaturatedSum(f.webSeedBytes, run.webSeedBytes);
  // The two maxima may come from different reports, so the difference can be negative: 500
  // received and 700 from the web seed give 0 for peers.
  f.peerBytes = SaturatedSum(f.peerBytes, std::max<std::int64_t>(0, SaturatedSum(run.payloadDownload, -run.webSeedBytes)));
}

// Taken by value because it is sorted here. An even count gives the mean of the middle two: 1, 2,
// 3, 10 gives 2.5.
std::optional<double> Median(std::vector<std::int64_t> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2) return static_cast<double>(values[middle]);
  return (static_cast<double>(values[middle - 1]) + static_cast<double>(values[middle])) / 2.0;
}

// Null becomes 0, so callers that must tell the two apart test the column itself.
std::int64_t Integer(const std::optional<std::string>& text) {
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

}  // namespace

std::string UtcDay(double seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm day{};
  gmtime_r(&t, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

double CompletionRate(const DayFigures& d) {
  return d.started ? static_cast<double>(d.completed) / static_cast<double>(d.started) : 0.0;
}

bool ReadStoredReports(Database& db, const ReceivedRange& range, std::vector<StoredReport>* reports,
                       std::string* why) {
  // The name's bytes as sent, read in the summary's own code page.
  std::string sql = "SELECT project_bytes, machine_id, kind, received_at, locale";
  // The outcome columns start at index 5 of the row, and the fixed indices 10 to 13 below hold
  // only while there are five of them.
  for (const OutcomeValueLayout& value : kOutcomeValueLayouts) sql += ", " + std::string(value.column);
  sql += ", forced, web_seed_bytes, total_payload_download, active_time FROM reports";
  std::vector<SqlValue> bounds;
  if (range.since) bounds.push_back(SqlReal(*range.since));
  if (range.until) bounds.push_back(SqlReal(*range.until));
  if (range.since || range.until)
    sql += std::string(" WHERE ") + (range.since ? "received_at >= ?" : "") + (range.since && range.until ? " AND " : "") +
           (range.until ? "received_at < ?" : "");
  // The id settles equal times, so that the same rows always give the same runs.
  sql += " ORDER BY received_at, id";
  std::vector<SqlRow> rows;
  if (!RunSql(db, sql, bounds, &rows, why)) return false;
  for (const SqlRow& row : rows) {
    StoredReport r{};
    r.project = DisplayText(row[0].value_or(""));
    r.machineId = row[1].value_or("");
    r.kind = static_cast<std::uint32_t>(Integer(row[2]));
    r.receivedAt = row[3] ? std::strtod(row[3]->c_str(), nullptr) : 0.0;
    r.locale = static_cast<std::uint32_t>(Integer(row[4]));
    // RowValues writes all outcome values or none, so the first column speaks for the group;
    // `forced` does so for the statistics.
    r.hasOutcome = row[5].has_value();
    for (std::size_t i = 0; i < kOutcomeValues; ++i) r.outcome[i] = static_cast<long>(Integer(row[5 + i]));
    r.hasStatistics = row[10].has_value();
    r.forced = Integer(row[10]) == 1;
    r.webSeedBytes = Integer(row[11]);
    r.payloadDownload = Integer(row[12]);
    r.activeTime = Integer(row[13]);
    // Added to what the caller's vector already holds.
    reports->push_back(r);
  }
  return true;
}

std::map<std::string, ProjectFigures> SummariseReports(const std::vector<StoredReport>& reports) {
  // Per project and machine: the reports in the order received.
  std::map<std::pair<std::string, std::string>, std::vector<const StoredReport*>> byMachine;
  // Pointers, not copies; each list keeps the order received.
  for (const StoredReport& r : reports) byMachine[{r.project, r.machineId}].push_back(&r);

  std::map<std::string, ProjectFigures> figures;
  std::map<std::string, std::vector<std::int64_t>> secondsToCompletion;
  for (const auto& [key, list] : byMachine) {
    ProjectFigures& f = figures[key.first];
    std::vector<Run> runs;
    std::vector<const StoredReport*> waiting;  // reports that found no run open
    // Runs while a new start is being handled too, and then `runs` must still end with the earlier
    // run.
    auto toRunBefore = [&](const StoredReport* r) {
      if (runs.empty()) {
        f.reportsWithoutStart += 1;
      } else {
        AddToRun(runs.back(), *r);
      }
    };
    for (const StoredReport* r : list) {
      if (r->kind == 1) {
        Run run;
        run.start = r;
        for (const StoredReport* w : waiting) {
          // With a start at 100.5 and 2 seconds allowed, a report from 99.0 joins the new run,
          // while one from 98.0 goes to the run before.
          if (w->receivedAt >= r->receivedAt - kOvertakeSeconds) {
            AddToRun(run, *w);
          } else {
            toRunBefore(w);
          }
        }
        waiting.clear();
        // Only now, after the waiting reports are shared out: pushed sooner, the new run would be
        // the one toRunBefore finds.
        runs.push_back(run);
      } else if (!runs.empty() && !runs.back().hasOutcome) {
        AddToRun(runs.back(), *r);
      } else {
        // No run has started, or the last one has its outcome; the next start decides where this
        // report belongs.
        waiting.push_back(r);
      }
    }
    // No start came after these.
    for (const StoredReport* w : waiting) toRunBefore(w);
    for (const Run& run : runs) AddRun(f, run, secondsToCompletion[key.first]);
  }
  // A project with no timed completion has an empty list, and so no median.
  for (auto& [project, f] : figures) f.medianSecondsToCompletion = Median(secondsToCompletion[project]);
  return figures;
}

double CompletionRate(const ProjectFigures& f) {
  return f.started ? static_cast<double>(f.completed) / static_cast<double>(f.started) : 0.0;
}

double WebSeedShare(const ProjectFigures& f) {
  // 300 bytes from the web seed and 100 from peers give 0.75; no bytes at all give 0 instead of a
  // division by zero.
  std::int64_t all = SaturatedSum(f.webSeedBytes, f.peerBytes);
  return all ? static_cast<double>(f.webSeedBytes) / static_cast<double>(all) : 0.0;
}
