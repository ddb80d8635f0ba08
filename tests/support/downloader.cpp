#include "tests/support/downloader.h"

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

int PackDownloader(const std::string& output, const PackedPayload& payload, std::string* message) {
  TempDir dir;
  WriteFileBytes(dir / "name", payload.name);
  std::vector<std::string> argv{BuiltProgram("zendrel-pack"), BuiltProgram("ZendrelDownloader"), output,
                                "--name-file", dir / "name", "--torrent", payload.torrentPath};
  if (payload.hasInstaller) {
    WriteFileBytes(dir / "installer", payload.installer);
    argv.insert(argv.end(), {"--installer-file", dir / "installer"});
  }
  if (payload.unchecked) argv.push_back("--unchecked");
  return RunProcess(argv, message);
}

DownloaderRun RunDownloadToCompletion(const std::string& exe, const std::string& folder,
                                      int timeoutSeconds) {
  // The program ends by itself once the torrent is complete.
  return RunDownloaderWithInput(exe, folder + "\n", timeoutSeconds);
}

DownloaderRun RunDownloaderWithInput(const std::string& exe, const std::string& input,
                                     int timeoutSeconds) {
  DownloaderRun run;
  ProcessOptions o;
  o.stdinText = input;
  run.exitCode = RunProcess({exe}, &run.output, timeoutSeconds, o);
  return run;
}
