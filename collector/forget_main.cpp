// zendrel-collector forget: an erasure request. Deletes every stored report of one
// machine in one statement, while collectors go on writing (SQLite waits for their
// commits; PostgreSQL's row locks let both go on), and prints how many it deleted.
// A report of that machine that arrives afterwards is a new one and is kept; the
// JSON lines of --out are the operator's and are not touched.
#include "collector/forget_main.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "collector/report_store.h"
#include "collector/store_database.h"

namespace {

int ForgetUsage(const std::string& why) {
  std::fprintf(stderr, "zendrel-collector forget: %s\nusage: zendrel-collector forget --machine-id HEX --db FILE|URL\n",
               why.c_str());
  return 2;
}

// 64 hex digits in either case, as the store keeps them: upper case.
bool MachineIdText(const std::string& text, std::string* id) {
  if (text.size() != 64) return false;
  id->clear();
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return true;
}

// A SQLite file another process is committing to may stay locked past one wait.
constexpr int kAttempts = 5;

}  // namespace

int ForgetMain(int argc, char** argv) {
  std::string where, machine;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return ForgetUsage("missing value after " + option);
    std::string value = argv[++i];
    if (option == "--db") {
      where = value;
    } else if (option == "--machine-id") {
      if (!MachineIdText(value, &machine))
        return ForgetUsage("--machine-id wants the machine's 64 hex digits, not \"" + value + "\"");
    } else {
      return ForgetUsage("unexpected " + option);
    }
  }
  if (where.empty()) return ForgetUsage("--db is missing");
  if (machine.empty()) return ForgetUsage("--machine-id is missing");

  Database db;
  std::string why;
  bool file = where.find("://") == std::string::npos;
  if (file && !std::filesystem::exists(where)) why = "no such file";  // and do not make one
  std::size_t deleted = 0;
  bool ok = why.empty() && OpenDatabase(where, &db, &why);
  if (ok) {
    ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) ok = DeleteMachineReports(db, machine, &deleted, &why);
  }
  CloseDatabase(db);
  if (!ok) {
    std::fprintf(stderr, "zendrel-collector forget: cannot delete the reports of machine %s from %s: %s\n",
                 machine.c_str(), ShownAddress(where).c_str(), why.c_str());
    return 1;
  }
  std::printf("deleted %zu report%s of machine %s\n", deleted, deleted == 1 ? "" : "s", machine.c_str());
  return 0;
}
