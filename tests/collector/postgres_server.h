// A PostgreSQL server of a test's own: a temporary cluster made with initdb, on a
// free loopback port, its socket in the cluster's folder, stopped by its pid.
// Run as root, the server runs as the user "postgres" (or "nobody"), since
// PostgreSQL refuses to run as root.
#pragma once
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // postgresql://postgres@127.0.0.1:PORT/DATABASE
  std::string Url(const std::string& database) const;
  // A new empty database; its address, or empty with error() set.
  std::string NewDatabase();

  // Faults of a server under load: stopped by SIGSTOP (as a hung host looks from
  // outside: connections stay up, nothing answers) and continued; killed with
  // SIGKILL, every process of it, and started again on the same port and data.
  void Pause();
  void Resume();
  void Kill();
  // False with error() set when it did not come back.
  bool Restart();

  // The folder of PostgreSQL's programs, or empty when the server is not installed.
  static std::string ProgramFolder();

 private:
  bool Launch(const std::string& log);
  // Every process of the server: the postmaster and its children.
  std::vector<pid_t> Processes() const;

  TempDir dir_;
  std::vector<std::string> command_;
  int starts_ = 0;
  ChildProcess process_;
  std::uint16_t port_ = 0;
  int databases_ = 0;
  std::string error_;
};
