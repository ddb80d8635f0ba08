/*
 * Runs a program on a 120 by 30 pseudo-terminal and drives it through the master side, terminal_.
 * Output reaches output_ while a wait is running, since WaitForOutput and WaitForExit both poll
 * through ReadOutput, whereas Type reads nothing. The text accumulates over the object's life, so
 * a caller expecting the same text a second time passes an offset.
 */
#include "tests/progress/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PtyProgram::PtyProgram(const std::vector<std::string>& argv) {
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 30;
  pid_t pid = forkpty(&terminal_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. It returns only on failure, and _exit
    // then ends the forked child without running the test process's exit handlers.
    execv(args[0], args.data());
    _exit(127);
  }
  child_.pid = pid;
}

PtyProgram::~PtyProgram() {
  StopProcess(child_);
  if (terminal_ >= 0) close(terminal_);
}

void PtyProgram::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(terminal_, keys.data() + done, keys.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Reads what the program has written; the program blocks when nobody reads.
void PtyProgram::ReadOutput(int timeoutMs) {
  pollfd p{terminal_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  ssize_t n = read(terminal_, buffer, sizeof buffer);
  if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
}

bool PtyProgram::WaitForOutput(const std::string& text, int timeoutSeconds, std::size_t from) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (output_.find(text, from) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    ReadOutput(100);
  }
  return true;
}

int PtyProgram::WaitForExit(int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = -1;
  while (!ChildHasEnded(child_, &status)) {
    if (Clock::now() > deadline) {
      StopProcess(child_);
      return -1;
    }
    // Reading here keeps a program that is still printing from blocking on a full terminal and
    // never ending.
    ReadOutput(50);
  }
  ReadOutput(0);
  return status;
}
