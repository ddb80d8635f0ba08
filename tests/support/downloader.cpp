/*
 * Packs the built downloader with a test's payload and runs the result as a child process. Payload
 * names travel through temporary files, and the tool's exit status goes straight back to the
 * caller. A full download is driven by polling the child's output file and answering on its
 * standard input, while the simpler run hands over all its input at once and waits for the end.
 */
#include "tests/support/downloader.h"

#include <chrono>
#include <thread>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

// Must match what the downloader shows, letter for letter. Otherwise q is never sent and the run
// ends at the time limit with -1.
const char kDownloadCompleteText[] = "Download Complete. Please press Install.";

}  // namespace

int PackDownloader(const std::string& output, const PackedPayload& payload, std::string* message) {
  TempDir dir;
  WriteFileBytes(dir / "name", payload.name);
  std::vector<std::string> argv{BuiltProgram("zendrel-pack"), BuiltProgram("ZendrelDownloader"), output,
                                "--name-file", dir / "name", "--torrent", payload.torrentPath};
  // A separate flag decides this, so a test can also pack an installer name that is empty.
  if (payload.hasInstaller) {
    WriteFileBytes(dir / "installer", payload.installer);
    argv.insert(argv.end(), {"--installer-file", dir / "installer"});
  }
  if (payload.unchecked) argv.push_back("--unchecked");
  return RunProcess(argv, message);
}

DownloaderRun RunDownloadToCompletion(const std::string& exe, const std::string& folder,
                                      int timeoutSeconds) {
  // The window stays open after completion. Like a person who does not want the
  // installer, close it with q once it says that the download is complete.
  TempDir dir;
  ProcessOptions o;
  o.stdinText = folder + "\n";
  // The end of input would cancel the open window, so the pipe stays open after the folder has
  // been answered.
  o.closeStdin = false;
  o.outputPath = dir / "output";
  ChildProcess child = StartProcess({exe}, o);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  DownloaderRun run;
  bool closed = false;
  // The end is checked before the deadline, so a child that has already finished keeps its real
  // exit code.
  while (!ChildHasEnded(child, &run.exitCode)) {
    if (std::chrono::steady_clock::now() > deadline) {
      StopProcess(child);
      run.exitCode = -1;
      break;
    }
    // The output is read afresh each round, so the text is found again after the first time; the
    // flag makes sure that q is sent once.
    if (!closed && ReadFileBytes(o.outputPath).find(kDownloadCompleteText) != std::string::npos) {
      WriteToChild(child, "q");
      closed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.output = ReadFileBytes(o.outputPath);
  return run;
}

DownloaderRun RunDownloaderWithInput(const std::string& exe, const std::string& input,
                                     int timeoutSeconds) {
  DownloaderRun run;
  ProcessOptions o;
  o.stdinText = input;
  run.exitCode = RunProcess({exe}, &run.output, timeoutSeconds, o);
  return run;
}
