/*
 * Runs a PostgreSQL server of the tests' own. The constructor makes a cluster in dir_, picks a
 * port and builds command_, which Launch() starts and Restart() uses again, so a restarted server
 * has the same data and port. Failures leave their text in error_ instead of throwing. Pause(),
 * Resume() and Kill() signal the server together with its child processes, which Processes() finds
 * through /proc.
 */
#include "tests/collector/postgres_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "collector/store_database.h"

namespace fs = std::filesystem;

// Gives an empty string when the folder is missing: ec takes the error and the loop has no turns.
std::string PostgresServer::ProgramFolder() {
  std::error_code ec;
  std::string newest;
  for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    std::string bin = version.path() / "bin";
    if (fs::exists(bin + "/initdb") && fs::exists(bin + "/postgres") && bin > newest) newest = bin;
  }
  return newest;
}

PostgresServer::PostgresServer() {
  std::string bin = ProgramFolder();
  if (bin.empty()) {
    error_ = "PostgreSQL's server is not installed (Debian package postgresql)";
    return;
  }
  // The cluster's folders belong to the user that runs the server.
  std::vector<std::string> asUser;
  // PostgreSQL refuses to run as root, so root hands both initdb and the server to another user.
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    if (!user) user = getpwnam("nobody");
    if (!user) {
      error_ = "no user to run the server as";
      return;
    }
    chown(dir_.path().c_str(), user->pw_uid, user->pw_gid);
    asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
              "--regid=" + std::to_string(user->pw_gid), "--clear-groups"};
  }
  auto command = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), asUser.begin(), asUser.end());
    return argv;
  };

  std::string data = dir_ / "data", log = dir_ / "server.log", output;
  if (RunProcess(command({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                          "--no-locale", "--no-sync"}),
                 &output, 180) != 0) {
    error_ = "initdb failed: " + output;
    return;
  }
  port_ = FreeTcpPort("127.0.0.1");
  // The socket goes into dir_, which this user can write to. With fsync off, writes still survive
  // a killed process, though not a machine crash.
  command_ = command({bin + "/postgres", "-D", data, "-h", "127.0.0.1", "-p", std::to_string(port_), "-k",
                      dir_.path(), "-c", "fsync=off", "-c", "max_connections=40"});
  Launch(log);
}

bool PostgresServer::Launch(const std::string& log) {
  ProcessOptions options;
  options.outputPath = log;
  process_ = StartProcess(command_, options);
  ++starts_;
  if (WaitForText(log, "ready to accept connections", 120)) return true;
  error_ = "the server did not start: " + ReadFileBytes(log);
  return false;
}

std::vector<pid_t> PostgresServer::Processes() const {
  // The server's own pid comes first; Kill() relies on this when it starts at index 1.
  std::vector<pid_t> pids{process_.pid};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFileBytes(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one: "57 (postgres) S 42" gives state S and parent 42.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == process_.pid)
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

void PostgresServer::Pause() {
  for (pid_t pid : Processes()) kill(pid, SIGSTOP);
}

void PostgresServer::Resume() {
  for (pid_t pid : Processes()) kill(pid, SIGCONT);
}

void PostgresServer::Kill() {
  // Listed before the kill, because orphaned children get another parent and could no longer be
  // found.
  std::vector<pid_t> pids = Processes();
  for (pid_t pid : pids) kill(pid, SIGKILL);
  WaitForExit(process_, 30);
  // The children are not ours to reap: wait until they are gone.
  for (int waited = 0; waited < 300; ++waited) {
    bool left = false;
    for (std::size_t i = 1; i < pids.size(); ++i) {
      std::string stat = ReadFileBytes("/proc/" + std::to_string(pids[i]) + "/stat");
      std::size_t close = stat.rfind(')');
      left = left || (close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0);  // a zombie is gone
    }
    if (!left) break;
    usleep(100000);
  }
}

// Each start needs a fresh log: an old one already holds the ready line and would end the wait at
// once.
bool PostgresServer::Restart() { return Launch(dir_ / ("server-" + std::to_string(starts_ + 1) + ".log")); }

PostgresServer::~PostgresServer() {
  // Nothing was launched; kill() with 0 or a negative pid would signal whole process groups.
  if (process_.pid <= 0) return;
  kill(process_.pid, SIGINT);  // a fast shutdown: it does not wait for clients to leave
  WaitForExit(process_, 60);
}

std::string PostgresServer::Url(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::NewDatabase() {
  std::string name = "reports" + std::to_string(++databases_);
  Database db;
  std::string why;
  bool made = OpenDatabase(Url("postgres"), &db, &why) && RunSql(db, "CREATE DATABASE " + name, {}, nullptr, &why);
  CloseDatabase(db);
  if (!made) error_ = "cannot make a database: " + why;
  return made ? Url(name) : std::string();
}
