// Child processes for tests: started with given input and output, always reaped.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessOptions {
  std::string stdinText;       // written to the child's standard input
  bool closeStdin = true;      // close it after the text (end of input)
  std::string outputPath;      // standard output and error go here (or /dev/null)
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::string workingDirectory;
};

struct ChildProcess {
  pid_t pid = -1;
  int stdinFd = -1;  // open when closeStdin was false
};

ChildProcess StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Exit status of the child, or -1 when it did not end within the time (it is then killed).
int WaitForExit(ChildProcess& child, int timeoutSeconds);
// True when the child has ended (it is then reaped, its exit status stored); never waits.
bool ChildHasEnded(ChildProcess& child, int* exitStatus);
// SIGTERM, then SIGKILL after a grace period; reaps the child.
void StopProcess(ChildProcess& child);
void WriteToChild(ChildProcess& child, const std::string& text);
void CloseChildInput(ChildProcess& child);

// Runs a command to its end; returns its exit status (-1 on time-out) and its output.
int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutSeconds = 60,
               const ProcessOptions& options = {});

// Waits until the file contains the text; false after the time-out.
bool WaitForText(const std::string& path, const std::string& text, int timeoutSeconds);
// The index of the first of texts to appear in the file within the time, or -1.
int WaitForAnyText(const std::string& path, const std::vector<std::string>& texts, int timeoutSeconds);
// Waits until a TCP connection to address:port succeeds.
bool WaitForTcpPort(const char* address, std::uint16_t port, int timeoutSeconds);
// A TCP port that is free on the address right now.
std::uint16_t FreeTcpPort(const char* address = "127.0.0.1");

// Path of a program built next to the tests.
std::string BuiltProgram(const std::string& name);
