// What the stored reports tell per project. A run is one machine's start report
// of a project and what follows it, up to its outcome report. The reports of a
// run travel on connections of their own, so one may overtake another by a
// moment: a report that finds no run open (before the first start, or after an
// outcome) belongs to the next start if that comes within kOvertakeSeconds, and
// otherwise to the run before it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/store_database.h"

// The fields of one stored report that the summary reads.
struct StoredReport {
  std::string project;
  std::string machineId;
  std::uint32_t kind;
  double receivedAt;
  std::uint32_t locale;
  bool hasOutcome;
  long outcome[5];
  bool hasStatistics;
  bool forced;
  std::int64_t webSeedBytes;
  std::int64_t payloadDownload;  // total_payload_download
  std::int64_t activeTime;       // seconds
};

// The runs that one UTC day saw start, and how many of them completed.
struct DayFigures {
  std::int64_t started = 0;
  std::int64_t completed = 0;
};

struct ProjectFigures {
  std::int64_t started = 0;
  // Outcome "0 0 0 0 0" and no statistics: cancelled at the folder question (a
  // window closed before the download began looks the same).
  std::int64_t cancelledAtFolder = 0;
  // A statistics report, or an outcome that says more than "0 0 0 0 0".
  std::int64_t pastFolder = 0;
  // A forced statistics report (sent at completion) or the outcome's completed flag.
  std::int64_t completed = 0;
  std::int64_t installsStarted = 0;
  // Of the completion reports: the seconds the torrent was active until complete.
  std::optional<double> medianSecondsToCompletion;
  // Per run, the most that one statistics report counted from the web seed, and
  // the rest of the payload received. The program counts only connections still
  // open, so the web seed's figure is a lower bound.
  std::int64_t webSeedBytes = 0;
  std::int64_t peerBytes = 0;
  std::map<std::uint32_t, std::int64_t> runsByLocale;  // LCID → runs
  std::int64_t reportsWithoutStart = 0;
  std::map<std::string, DayFigures> days;  // "YYYY-MM-DD" (UTC) of each run's start → its figures
};

// Reports received from `since` up to, not including, `until` (seconds since 1970);
// either end may be open.
struct ReceivedRange {
  std::optional<double> since;
  std::optional<double> until;
};

// Reports of one run may be this many seconds out of order.
constexpr double kOvertakeSeconds = 2.0;

bool ReadStoredReports(Database& db, const ReceivedRange& range, std::vector<StoredReport>* reports,
                       std::string* why);
// Reports in the order received.
std::map<std::string, ProjectFigures> SummariseReports(const std::vector<StoredReport>& reports);

double CompletionRate(const ProjectFigures& f);
double WebSeedShare(const ProjectFigures& f);
double CompletionRate(const DayFigures& d);
// "2026-12-17": the UTC day of a time in seconds since 1970.
std::string UtcDay(double seconds);
