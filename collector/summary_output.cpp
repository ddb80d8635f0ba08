// The summary as terminal lines and as JSON.
#include "collector/summary_output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

// Turns per-project figures into the text and JSON forms of the summary. Both builders walk the
// same map in key order and take their rates from CompletionRate and WebSeedShare, so they differ
// only in presentation: the text rounds through Percent and ByteText and shortens the day list,
// while the JSON keeps raw fractions, exact byte counts and each day. LcidText is shared, so a
// language reads the same in both; it pads to at least four hex digits, so 1031 gives "0x0407".
std::string LcidText(std::uint32_t lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", lcid);
  return text;
}

std::string ByteText(std::int64_t bytes) {
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so anything larger stays a big TiB number instead of indexing past the
  // table. 1536 bytes never enters the loop and gives "1.5 KiB"; 3 GiB divides twice more and
  // gives "3.00 GiB".
  while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit >= 2 ? "%.2f %s" : "%.1f %s", value, units[unit]);
  return text;
}

namespace {

// Takes a fraction, not a percentage: 0.125 becomes "12.5%".
std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
  return text;
}

// Pads the label to 34 columns so that the values line up; a longer label is not cut but pushes
// its value to the right.
std::string Line(const char* label, const std::string& value) {
  char text[512];
  std::snprintf(text, sizeof text, "  %-34s %s\n", label, value.c_str());
  return text;
}

}  // namespace

std::string SummaryText(const std::map<std::string, ProjectFigures>& figures) {
  if (figures.empty()) return "No reports stored yet.\n";
  std::string text;
  for (const auto& [project, f] : figures) {
    std::string languages;
    for (const auto& [lcid, runs] : f.runsByLocale)
      languages += (languages.empty() ? "" : ", ") + LcidText(lcid) + " (" + std::to_string(runs) + ")";
    std::string median = "-";
    // Without a median the dash stays, so a missing time is not mistaken for 0 s.
    if (f.medianSecondsToCompletion) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.0f s", *f.medianSecondsToCompletion);
      median = seconds;
    }
    text += (text.empty() ? "" : "\n") + std::string("Project \"") + project + "\"\n";
    text += Line("runs started", std::to_string(f.started));
    text += Line("cancelled at the folder question", std::to_string(f.cancelledAtFolder));
    text += Line("past the folder question", std::to_string(f.pastFolder));
    text += Line("downloads completed", std::to_string(f.completed));
    text += Line("installs started", std::to_string(f.installsStarted));
    text += Line("completion rate", Percent(CompletionRate(f)));
    text += Line("median time to completion", median);
    text += Line("bytes from the web seed", ByteText(f.webSeedBytes) + " (" + Percent(WebSeedShare(f)) + ")");
    text += Line("bytes from peers", ByteText(f.peerBytes));
    text += Line("languages (LCID, runs)", languages.empty() ? "-" : languages);
    if (f.reportsWithoutStart) text += Line("reports without a start", std::to_string(f.reportsWithoutStart));
    // With 20 days stored, skipped is 6 and the loop below passes over the first six entries.
    // Those are the oldest only as long as days iterates in ascending order.
    std::size_t skipped = f.days.size() > kDaysInText ? f.days.size() - kDaysInText : 0;
    text += Line("runs per day (UTC), completed", skipped ? "the latest " + std::to_string(kDaysInText) + " days" : "");
    for (const auto& [day, d] : f.days) {
      if (skipped > 0) {
        --skipped;
        continue;
      }
      text += Line(("  " + day).c_str(), std::to_string(d.started) + ", " + Percent(CompletionRate(d)));
    }
  }
  return text;
}

std::string SummaryJson(const std::map<std::string, ProjectFigures>& figures) {
  // Explicit objects here and below make an empty map print as {} rather than null.
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [project, f] : figures) {
    nlohmann::json languages = nlohmann::json::object();
    for (const auto& [lcid, runs] : f.runsByLocale) languages[LcidText(lcid)] = runs;
    nlohmann::json days = nlohmann::json::object();
    for (const auto& [day, d] : f.days)
      days[day] = {{"started", d.started}, {"completed", d.completed}, {"completion_rate", CompletionRate(d)}};
    all[project] = {{"started", f.started},
                    {"cancelled_at_folder", f.cancelledAtFolder},
                    {"past_folder", f.pastFolder},
                    {"completed", f.completed},
                    {"installs_started", f.installsStarted},
                    {"completion_rate", CompletionRate(f)},
                    {"median_seconds_to_completion", f.medianSecondsToCompletion
                                                         ? nlohmann::json(*f.medianSecondsToCompletion)
                                                         : nlohmann::json(nullptr)},
                    {"web_seed_bytes", f.webSeedBytes},
                    {"peer_bytes", f.peerBytes},
                    {"web_seed_share", WebSeedShare(f)},
                    {"languages", languages},
                    {"reports_without_start", f.reportsWithoutStart},
                    {"days", days}};
  }
  // dump throws on a string that is not valid UTF-8, so project names must be UTF-8 by this point.
  return all.dump(2) + "\n";
}
