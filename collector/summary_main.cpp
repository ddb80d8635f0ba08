// The summary command: reads the report store and prints, per project, how far
// the runs got, how long downloads took and where their bytes came from.
#include "collector/summary_main.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/code_page_text.h"
#include "collector/store_database.h"
#include "collector/summary_output.h"

namespace {

int SummaryUsage(const std::string& why) {
  std::fprintf(stderr, "zendrel-collector summary: %s\nusage: zendrel-collector summary --db FILE|URL [--json] [--html FILE] [--code-page N]\n"
               "       [--since YYYY-MM-DD] [--until YYYY-MM-DD]\n",
               why.c_str());
  return 2;
}

// The start of a UTC day given as YYYY-MM-DD, in seconds since 1970.
bool ParseDay(const std::string& text, double* seconds) {
  std::tm day{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &day);
  if (!end || *end || text.size() != 10) return false;
  std::tm again = day;
  std::time_t start = timegm(&day);
  // timegm moves a day that does not exist (2026-02-30) to one that does: refuse it.
  if (day.tm_mday != again.tm_mday || day.tm_mon != again.tm_mon) return false;
  *seconds = static_cast<double>(start);
  return true;
}

}  // namespace

int SummaryMain(int argc, char** argv) {
  std::string where, html;
  bool json = false;
  ReceivedRange range;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--json") {
      json = true;
    } else if (option == "--code-page" && i + 1 < argc) {
      std::string why, value = argv[++i];
      bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return SummaryUsage("--code-page wants an ANSI code page of Windows, not \"" + value + "\"");
      if (!UseTextCodePage(std::stoi(value), &why)) return SummaryUsage(why);
    } else if ((option == "--since" || option == "--until") && i + 1 < argc) {
      std::string value = argv[++i];
      double start;
      if (!ParseDay(value, &start))
        return SummaryUsage(option + " wants a day as YYYY-MM-DD (UTC), not \"" + value + "\"");
      // --until names the last day taken in: up to the start of the next.
      if (option == "--since") range.since = start;
      else range.until = start + 86400;
    } else if ((option == "--db" || option == "--html") && i + 1 < argc) {
      (option == "--db" ? where : html) = argv[++i];
    } else {
      return SummaryUsage("unexpected " + option);
    }
  }
  if (where.empty()) return SummaryUsage("--db is missing");
  if (range.since && range.until && *range.since >= *range.until) return SummaryUsage("--since is after --until");
  if (AddressHasPassword(where))
    std::fprintf(stderr, "zendrel-collector summary: warning: the --db address carries a password, which every user "
                         "of this machine can read in the process list; PGPASSWORD or ~/.pgpass keep it out of sight\n");

  Database db;
  std::string why;
  bool file = where.find("://") == std::string::npos;
  if (file && !std::filesystem::exists(where)) why = "no such file";  // and do not make one
  std::vector<StoredReport> reports;
  if (!why.empty() || !OpenDatabase(where, &db, &why) || !ReadStoredReports(db, range, &reports, &why)) {
    std::fprintf(stderr, "zendrel-collector summary: cannot read the reports of %s: %s\n", ShownAddress(where).c_str(),
                 why.c_str());
    CloseDatabase(db);
    return 1;
  }
  CloseDatabase(db);

  std::map<std::string, ProjectFigures> figures = SummariseReports(reports);
  std::string text = json ? SummaryJson(figures) : SummaryText(figures);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!html.empty()) {
    std::ofstream page(html, std::ios::binary | std::ios::trunc);
    page << SummaryHtml(figures);
    if (!page.flush()) {
      std::fprintf(stderr, "zendrel-collector summary: cannot write %s\n", html.c_str());
      return 1;
    }
  }
  return 0;
}
