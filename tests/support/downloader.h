// Packing and driving the native downloader the way a person would.
#pragma once
#include <string>

struct PackedPayload {
  std::string name;
  bool hasInstaller = false;
  std::string installer;
  std::string torrentPath;
  bool unchecked = false;
};

// Runs zendrel-pack on the built downloader; returns its exit status and message.
int PackDownloader(const std::string& output, const PackedPayload& payload, std::string* message = nullptr);

struct DownloaderRun {
  int exitCode = -1;   // -1: it did not end in time
  std::string output;  // what it showed
};

// Starts the downloader, answers the folder question with `folder` and lets the
// download run until it is complete, then closes the window with q as a user would
// who does not start the installer.
DownloaderRun RunDownloadToCompletion(const std::string& exe, const std::string& folder,
                                      int timeoutSeconds = 180);

// Starts the downloader with the given input and waits for it to end by itself.
// The end of the input cancels whatever question or window is open at that point.
DownloaderRun RunDownloaderWithInput(const std::string& exe, const std::string& input,
                                     int timeoutSeconds = 60);
