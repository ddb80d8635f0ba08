// The summary as one HTML page that needs nothing else: the figures of each
// project in a table, the funnel from start to install, the web seed's share of
// the bytes and the runs of each day with their completion rate as inline SVG.
#include <algorithm>
#include <cstdio>

#include "collector/summary_output.h"

namespace {

// Works character by character, so the '&' of an entity just written is not escaped again. Both
// kinds of quotes are replaced too, which lets the result stand inside an attribute as well as in
// text.
std::string Escaped(const std::string& text) {
  std::string html;
  for (char c : text) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '"': html += "&quot;"; break;
      case '\'': html += "&#39;"; break;
      default: html += c;
    }
  }
  return html;
}

// The format must take exactly one double; a literal percent sign is written as "%%", so "%.1f%%"
// with 12.34 gives "12.3%". Output beyond 63 characters would be cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Both strings go into the page as they are, so text that could hold markup has to pass through
// Escaped first.
std::string Row(const std::string& label, const std::string& value) {
  return "<tr><th>" + label + "</th><td>" + value + "</td></tr>\n";
}

// One bar per step, as wide as its share of the runs started.
std::string FunnelChart(const ProjectFigures& f) {
  // Every step is measured against the runs started, not against the step before it. With 200
  // started and 50 completed, the third bar has a share of 0.25, is 90.0 wide and reads "50
  // (25%)".
  const std::pair<const char*, std::int64_t> steps[] = {{"Started", f.started},
                                                        {"Past the folder question", f.pastFolder},
                                                        {"Download complete", f.completed},
                                                        {"Install started", f.installsStarted}};
  const double width = 360.0;
  std::string svg = "<svg class=\"funnel\" width=\"640\" height=\"136\" role=\"img\" aria-label=\"funnel\">\n";
  double y = 4;
  for (const auto& [label, count] : steps) {
    // Without any start the share is 0 rather than a division by zero, and the bars have no width.
    double share = f.started ? static_cast<double>(count) / static_cast<double>(f.started) : 0.0;
    svg += "<text x=\"0\" y=\"" + Format("%.0f", y + 17) + "\">" + label + "</text>";
    svg += "<rect x=\"190\" y=\"" + Format("%.0f", y) + "\" width=\"" + Format("%.1f", share * width) +
           "\" height=\"24\" fill=\"#3b7dd8\"/>";
    // The bar begins at 190, so 196 leaves a gap of 6 behind its end. A full bar ends at 550, and
    // its label still has 84 of the 640 units.
    svg += "<text x=\"" + Format("%.1f", 196 + share * width) + "\" y=\"" + Format("%.0f", y + 17) + "\">" +
           std::to_string(count) + " (" + Format("%.0f%%", share * 100) + ")</text>\n";
    // The rows start at 4, 36, 68 and 100; the last bar ends at 124, inside the height of 136. A
    // further step needs a taller svg.
    y += 32;
  }
  return svg + "</svg>\n";
}

// One bar split into the web seed's bytes and the peers'.
std::string WebSeedChart(const ProjectFigures& f) {
  double share = WebSeedShare(f), width = 400.0;
  // Tested on the byte counts themselves, because with no bytes at all a share would say nothing:
  // the bar turns grey and the text says so instead of giving percentages.
  bool none = f.webSeedBytes == 0 && f.peerBytes == 0;
  std::string svg = "<svg class=\"share\" width=\"600\" height=\"56\" role=\"img\" aria-label=\"web seed share\">\n";
  // This bar has the full width and stands for the peers. The web seed's bar is painted over its
  // left part, so the order of the two matters: at a share of 0.25 the upper one covers 100 of 400
  // and the peers keep the visible 300.
  svg += "<rect x=\"0\" y=\"4\" width=\"" + Format("%.1f", width) + "\" height=\"24\" fill=\"" +
         (none ? "#dddddd" : "#58a55c") + "\"/>";
  svg += "<rect x=\"0\" y=\"4\" width=\"" + Format("%.1f", share * width) + "\" height=\"24\" fill=\"#e08a2c\"/>\n";
  svg += "<text x=\"0\" y=\"48\">" +
         (none ? std::string("no bytes reported yet")
               : "web seed " + Format("%.1f%%", share * 100) + ", peers " + Format("%.1f%%", (1 - share) * 100)) +
         "</text>\n";
  return svg + "</svg>\n";
}

// Per UTC day: a bar for the runs started (scaled to the busiest day) and a line
// for the completion rate (0 to 100 %, on the right).
std::string DailyChart(const ProjectFigures& f) {
  const double left = 40, top = 10, height = 120, width = 560;
  // Starting at 1 keeps the division for the bar heights valid when no day has a start.
  std::int64_t busiest = 1;
  for (const auto& [day, d] : f.days) busiest = std::max(busiest, d.started);
  // The days share the width evenly, one slot for each entry of f.days, so a day that has no entry
  // leaves no gap. Seven days get slots of 80, and an empty map counts as one day here.
  double step = width / static_cast<double>(std::max<std::size_t>(1, f.days.size()));
  std::string svg = "<svg class=\"daily\" width=\"660\" height=\"170\" role=\"img\" aria-label=\"runs per day\">\n";
  svg += "<line x1=\"" + Format("%.0f", left) + "\" y1=\"" + Format("%.0f", top + height) + "\" x2=\"" +
         Format("%.0f", left + width) + "\" y2=\"" + Format("%.0f", top + height) + "\" stroke=\"#888888\"/>\n";
  svg += "<text x=\"0\" y=\"" + Format("%.0f", top + 10) + "\">" + std::to_string(busiest) + "</text>";
  svg += "<text x=\"" + Format("%.0f", left + width + 6) + "\" y=\"" + Format("%.0f", top + 10) + "\">100%</text>";
  svg += "<text x=\"" + Format("%.0f", left + width + 6) + "\" y=\"" + Format("%.0f", top + height) + "\">0%</text>\n";
  // Collected apart from the bars and added after the loop, since SVG paints in document order and
  // the line and its dots must lie on top.
  std::string line, dots;
  double x = left;
  for (const auto& [day, d] : f.days) {
    // SVG's y grows downwards, so a bar starts at top + height - bar. With 30 runs on a day and
    // 120 on the busiest, the bar is 30 high and starts at y 100.
    double bar = height * static_cast<double>(d.started) / static_cast<double>(busiest);
    // Bars take 70% of their slot but at most 40, a limit that applies up to nine days; the bar is
    // then centred in the slot.
    double barWidth = std::min(step * 0.7, 40.0);
    svg += "<rect x=\"" + Format("%.1f", x + (step - barWidth) / 2) + "\" y=\"" + Format("%.1f", top + height - bar) +
           "\" width=\"" + Format("%.1f", barWidth) + "\" height=\"" + Format("%.1f", bar) +
           "\" fill=\"#7a5cc4\"><title>" + day + ": " + std::to_string(d.started) + " runs, " +
           Format("%.1f%%", CompletionRate(d) * 100) + " completed</title></rect>\n";
    // The point sits in the middle of the slot, on the scale of 0 to 100%: a rate of 0.75 gives y
    // 40, a quarter of the height below the top.
    std::string cx = Format("%.1f", x + step / 2), cy = Format("%.1f", top + height * (1 - CompletionRate(d)));
    line += cx + "," + cy + " ";
    dots += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"5\" fill=\"#d0312d\"/>";  // one day shows too
    x += step;
  }
  // Also guards the begin() and rbegin() below, which an empty map does not allow to be read.
  if (!f.days.empty()) {
    svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#d0312d\" stroke-width=\"2\"/>\n" + dots + "\n";
    svg += "<text x=\"" + Format("%.0f", left) + "\" y=\"" + Format("%.0f", top + height + 18) + "\">" +
           f.days.begin()->first + "</text>";
    // With a single day the first and last label would be the same date twice.
    if (f.days.size() > 1)
      svg += "<text x=\"" + Format("%.0f", left + width - 70) + "\" y=\"" + Format("%.0f", top + height + 18) + "\">" +
           f.days.rbegin()->first + "</text>\n";
  }
  svg += "<text x=\"" + Format("%.0f", left) + "\" y=\"" + Format("%.0f", top + height + 38) +
         "\">bars: runs started; line: completion rate</text>\n";
  return svg + "</svg>\n";
}

// Builds one project's part of the page: the table first, then the three charts from the same
// figures.
std::string ProjectSection(const std::string& project, const ProjectFigures& f) {
  std::string languages;
  for (const auto& [lcid, runs] : f.runsByLocale)
    languages += (languages.empty() ? "" : ", ") + LcidText(lcid) + " (" + std::to_string(runs) + ")";
  std::string html = "<section>\n<h2>" + Escaped(project) + "</h2>\n<table>\n";
  html += Row("Runs started", std::to_string(f.started));
  html += Row("Cancelled at the folder question", std::to_string(f.cancelledAtFolder));
  html += Row("Past the folder question", std::to_string(f.pastFolder));
  html += Row("Downloads completed", std::to_string(f.completed));
  html += Row("Installs started", std::to_string(f.installsStarted));
  html += Row("Completion rate", Format("%.1f%%", CompletionRate(f) * 100));
  // A median that is absent shows as "-", which keeps it apart from a real median of 0 seconds.
  html += Row("Median time to completion",
              f.medianSecondsToCompletion ? Format("%.0f s", *f.medianSecondsToCompletion) : "-");
  html += Row("Bytes from the web seed", ByteText(f.webSeedBytes));
  html += Row("Bytes from peers", ByteText(f.peerBytes));
  html += Row("Languages (LCID, runs)", languages.empty() ? "-" : languages);
  // This row appears only when there is something to tell; the others are there for every project,
  // even at zero.
  if (f.reportsWithoutStart) html += Row("Reports without a start", std::to_string(f.reportsWithoutStart));
  html += "</table>\n<h3>From start to install</h3>\n" + FunnelChart(f);
  html += "<h3>Where the bytes came from</h3>\n" + WebSeedChart(f);
  html += "<h3>Runs per day (UTC)</h3>\n" + DailyChart(f);
  return html + "</section>\n";
}

}  // namespace

std::string SummaryHtml(const std::map<std::string, ProjectFigures>& figures) {
  // The style sheet is part of the page and also sets the font of the chart labels. The charts
  // place those labels at fixed coordinates, so a larger size here can make them collide or run
  // out of their svg.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Report summary</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
      "section { margin-bottom: 2.5em; }\n"
      "table { border-collapse: collapse; }\n"
      "th { text-align: left; font-weight: normal; padding: 2px 2em 2px 0; }\n"
      "td { text-align: right; padding: 2px 0; }\n"
      "svg text { font-size: 13px; fill: #222; }\n"
      "</style>\n</head>\n<body>\n<h1>Report summary</h1>\n";
  // An empty map still yields a complete page, with this sentence in place of the sections.
  if (figures.empty()) html += "<p>No reports stored yet.</p>\n";
  for (const auto& [project, f] : figures) html += ProjectSection(project, f);
  return html + "</body>\n</html>\n";
}
