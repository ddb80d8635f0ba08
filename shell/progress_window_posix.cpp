// Until the terminal front end exists: report the torrent once a second and end
// when the download is complete.
#include <unistd.h>

#include <cstdio>

#include "driver/engine.h"
#include "shell/progress_window.h"

void RunProgressWindow() {
  for (;;) {
    torrent_status status;
    GetTorrentStatus(&status);
    std::printf("state=%d progress=%.4f done=%lld wanted=%lld payload_download=%lld peers=%d/%d/%d\n",
                status.state, status.progress, static_cast<long long>(status.total_wanted_done),
                static_cast<long long>(status.total_wanted),
                static_cast<long long>(status.total_payload_download), status.num_peers,
                status.list_peers, status.connect_candidates);
    std::fflush(stdout);
    if (status.state == torrent_state::finished || status.state == torrent_state::seeding) return;
    sleep(1);
  }
}
