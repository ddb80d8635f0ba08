#include "shell/progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/engine.h"
#include "driver/payload.h"
#include "driver/statistics_schedule.h"
#include "driver/web_seed_policy.h"
#include "reporting/outcome_report.h"

char statusText[2048] = "Initializing...";
std::int32_t installReady;
bool systemAwakeHeld;

const char kInstallButtonLabel[] = "Install";
const char kDownloadCompleteText[] = "Download Complete. Please press Install.";

namespace {

const char kTitleFormat[] = "[%d%%] %s Downloader";
const char kDoneTitleFormat[] = "[Done] %s Downloader";
// Megabytes print as unsigned 64-bit decimals, the same on every platform.
const char kDownloadingFormat[] = "Downloading... (%2.2f%%, %" PRIu64 "/%" PRIu64 "MB, %2.2fKB/s%s)";
const char kProcessingFormat[] = "Processing... (%2.2f%%, %" PRIu64 "/%" PRIu64 "MB)";
const char kWebSeedMarker[] = " H";
// The engine stops a torrent whose files it cannot write (a full disk, a folder
// that became read-only); the status line then says why instead of standing still.
const char kFileErrorFormat[] = "Cannot write the download: %s";
const char kEngineErrorFormat[] = "The download stopped: %s";

// Everything the texts and the bar show, from one snapshot.
struct ProgressFigures {
  int barPosition;     // progress x 100 truncated
  float percent;       // progress x 100 rounded to single precision
  int wholePercent;    // percent truncated: 42 where the bar shows 41 for a progress of 0.42f
  std::uint64_t doneMB;
  std::uint64_t wantedMB;
  double rateKB;
};

ProgressFigures FiguresOf(const torrent_status& status) {
  ProgressFigures f;
  // Exact in double: the float operand has a 24-bit mantissa.
  double product = static_cast<double>(status.progress) * 100.0;
  f.barPosition = static_cast<int>(product);
  f.percent = static_cast<float>(product);
  f.wholePercent = static_cast<int>(f.percent);
  f.doneMB = static_cast<std::uint64_t>(status.total_wanted_done / 1048576);
  f.wantedMB = static_cast<std::uint64_t>(status.total_wanted / 1048576);
  f.rateKB = static_cast<double>(status.download_rate) * 0.0009765625;
  return f;
}

void ShowCompletion(ProgressWindow window, const torrent_status& status) {
  char title[512];
  SetProgressBarPosition(window, 100);
  SetMainButtonLabel(window, kInstallButtonLabel);
  std::snprintf(title, sizeof title, kDoneTitleFormat, projectName);
  SetProgressTitle(window, title);
  std::snprintf(statusText, sizeof statusText, "%s", kDownloadCompleteText);
  RepaintProgressWindow(window);
  SetTaskbarProgress(window, 100, TaskbarState::Done);
  FlashWindowIfInBackground(window);
  installReady = 1;
  outcomeDownloadSeen = true;
  outcomePayloadSeen = true;
  outcomePercent = 100;
  outcomeCompleted = true;
  SendStatisticsReport(status, true);
}

void ShowDownloading(const torrent_status& status, const ProgressFigures& f) {
  // The policy first, so that the marker shows the state it has just left.
  UpdateWebSeedPolicy(status);
  std::snprintf(statusText, sizeof statusText, kDownloadingFormat, static_cast<double>(f.percent), f.doneMB,
                f.wantedMB, f.rateKB, webSeedActive ? kWebSeedMarker : "");
  outcomeDownloadSeen = true;
  if (status.total_wanted_done != 0) outcomePayloadSeen = true;
  outcomePercent = f.wholePercent;
  SendStatisticsReport(status, false);
}

void ShowEngineError(const torrent_status& status) {
  // Errors of the web seed's address or the torrent's metadata are not about
  // writing; everything else that stops a torrent here is the disk's doing.
  bool fileError = status.error_file != torrent_error_file::url && status.error_file != torrent_error_file::ssl_ctx &&
                   status.error_file != torrent_error_file::metadata;
  std::snprintf(statusText, sizeof statusText, fileError ? kFileErrorFormat : kEngineErrorFormat, status.error);
}

// The torrent is being checked or downloaded: not complete, and not stopped by the
// engine (a disk it cannot write). A stalled rate changes nothing.
bool TorrentAtWork(const torrent_status& status) {
  return status.state != torrent_state::finished && status.state != torrent_state::seeding && status.error[0] == '\0';
}

void HoldSystemAwake(bool awake) {
  if (awake == systemAwakeHeld) return;
  systemAwakeHeld = awake;
  KeepSystemAwake(awake);
}

}  // namespace

void ReleaseSystemAwake() { HoldSystemAwake(false); }

void UpdateProgress(ProgressWindow window) {
  // What the engine posted since the last look: this tick shows it anyway.
  TakeEngineNews();
  torrent_status status;
  // Without a torrent the snapshot is all zeros, which shows as "Processing...".
  bool haveTorrent = GetTorrentStatus(&status);
  if (!haveTorrent) status = torrent_status{};
  HoldSystemAwake(haveTorrent && TorrentAtWork(status));
  ProgressFigures f = FiguresOf(status);

  if (status.state == torrent_state::finished || status.state == torrent_state::seeding) {
    if (!installReady)
      ShowCompletion(window, status);
    else
      SetTaskbarProgress(window, 100, TaskbarState::Done);  // a check after completion set it going again
    return;
  }

  char title[512];
  std::snprintf(title, sizeof title, kTitleFormat, f.wholePercent, projectName);
  SetProgressTitle(window, title);
  if (status.state == torrent_state::downloading)
    ShowDownloading(status, f);
  else
    std::snprintf(statusText, sizeof statusText, kProcessingFormat, static_cast<double>(f.percent), f.doneMB,
                  f.wantedMB);
  if (status.error[0] != '\0') ShowEngineError(status);
  SetProgressBarPosition(window, f.barPosition);
  RepaintProgressWindow(window);
  SetTaskbarProgress(window, f.barPosition,
                     status.error[0] != '\0' ? TaskbarState::Error
                     : status.paused          ? TaskbarState::Paused
                                              : TaskbarState::Normal);
}

void HandleEngineWake(ProgressWindow window) {
  if (TakeEngineNews()) UpdateProgress(window);
}
