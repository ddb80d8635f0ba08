// A program run on a pseudo-terminal, as a person at a terminal would run it: the
// test types keys into it and reads its screen output.
#pragma once
#include <string>
#include <vector>

#include "tests/support/processes.h"

class PtyProgram {
 public:
  explicit PtyProgram(const std::vector<std::string>& argv);
  ~PtyProgram();  // stops the program if it still runs
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void Type(const std::string& keys);
  // Waits until the output from offset `from` on holds the text; false after the time-out.
  bool WaitForOutput(const std::string& text, int timeoutSeconds, std::size_t from = 0);
  // The exit status, or -1 when it did not end in time (it is then stopped).
  int WaitForExit(int timeoutSeconds);
  const std::string& output() const { return output_; }

 private:
  void ReadOutput(int timeoutMs);
  int terminal_ = -1;
  ChildProcess child_;
  std::string output_;
};
