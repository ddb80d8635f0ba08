/*
 * Builds a torrent with the seeder program, then runs a tracker and seeders as child processes.
 * The constructor works in a fixed order (data set, tracker port, torrent, whitelist, tracker,
 * seeders) because later steps use the results of earlier ones; the first failure stores a message
 * and leaves ok() false. Each seeder has two files: its log, which is searched to learn that it is
 * up, what it has sent and which limit it applies, and its limit file, which carries a new limit
 * to it while it runs.
 */
#include "tests/support/swarm.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

LoopbackSwarm::LoopbackSwarm(const std::string& rootFolder, const SwarmOptions& opts)
    : options(opts), root(rootFolder) {
  seedParent = root + "/seed";
  torrentPath = root + "/" + options.name + ".torrent";
  std::string trackerDir = root + "/tracker";
  mkdir(seedParent.c_str(), 0755);
  mkdir(trackerDir.c_str(), 0755);

  std::string seeder = BuiltProgram("zendrel-seeder");
  std::string out;
  if (RunProcess({seeder, "make-dataset", seedParent, options.name, "--large-bytes",
                  std::to_string(options.largeBytes), "--salt", root}, &out) != 0) {
    Fail("make-dataset: " + out);
    return;
  }
  // Picked before the torrent is made, since the announce URL handed to make-torrent contains it.
  trackerPort = FreeTcpPort("127.0.0.1");
  std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  if (RunProcess({seeder, "make-torrent", "--data", dataFolder(), "--tracker", announce, "--out",
                  torrentPath}, &out) != 0) {
    Fail("make-torrent: " + out);
    return;
  }
  // The output of make-torrent has to begin with the info hash: its first 40 characters are taken
  // as the hex digits.
  infoHash = out.substr(0, 40);
  WriteFileBytes(trackerDir + "/whitelist.txt", infoHash + "\n");
  // Readable by everyone whatever the umask is, so that the tracker can read it without its
  // privileges.
  chmod((trackerDir + "/whitelist.txt").c_str(), 0644);

  // The tracker changes into its folder and drops privileges; the whitelist is relative.
  ProcessOptions trackerOptions;
  trackerOptions.outputPath = root + "/tracker.log";
  std::string port = std::to_string(trackerPort);
  tracker_ = StartProcess({"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-d",
                           trackerDir, "-w", "whitelist.txt"}, trackerOptions);
  if (!WaitForTcpPort("127.0.0.1", trackerPort, 20)) {
    Fail("opentracker did not start: " + ReadFileBytes(trackerOptions.outputPath));
    return;
  }
  for (int i = 0; i < options.seeders; ++i)
    if (!StartSeeder(options.uploadLimit)) return;
  ok_ = true;
}

LoopbackSwarm::~LoopbackSwarm() {
  StopSeeders();
  StopProcess(tracker_);
}

// Returns false so that StartSeeder can return it directly. It also turns ok() false on a swarm
// that was already up, when a seeder added later fails.
bool LoopbackSwarm::Fail(const std::string& why) {
  error_ = why;
  ok_ = false;
  return false;
}

bool LoopbackSwarm::StartSeeder(long uploadLimit) {
  // One address per seeder: the engine allows one connection per address.
  std::string address = "127.0.0." + std::to_string(2 + seeders_.size());
  std::uint16_t port = FreeTcpPort(address.c_str());
  Seeder s;
  s.log = root + "/seeder-" + std::to_string(seeders_.size()) + ".log";
  s.limitFile = root + "/seeder-" + std::to_string(seeders_.size()) + ".limit";
  WriteFileBytes(s.limitFile, std::to_string(uploadLimit > 0 ? uploadLimit : 0) + "\n");
  ProcessOptions o;
  o.outputPath = s.log;
  std::vector<std::string> argv{BuiltProgram("zendrel-seeder"), "seed", "--torrent", torrentPath,
                                "--data", seedParent, "--listen",
                                address + ":" + std::to_string(port), "--verbose", "1",
                                "--limit-file", s.limitFile};
  if (!options.seederClientName.empty()) {
    argv.push_back("--client-name");
    argv.push_back(options.seederClientName);
  }
  if (uploadLimit > 0) {
    argv.push_back("--upload-limit");
    argv.push_back(std::to_string(uploadLimit));
  }
  if (seeders_.empty() && options.firstSeederHeldRequests > 0) {
    argv.insert(argv.end(), {"--max-queue", std::to_string(options.firstSeederHeldRequests), "--when-full",
                             options.firstSeederDropsTheRest ? "drop" : "reject"});
  }
  s.process = StartProcess(argv, o);
  // Stored before the wait, so that a seeder that does not come up in time is still stopped by
  // StopSeeders.
  seeders_.push_back(s);
  if (!WaitForText(s.log, "seeding ", 60)) return Fail("seeder did not start: " + ReadFileBytes(s.log));
  return true;
}

void LoopbackSwarm::StopSeeders() {
  for (Seeder& s : seeders_) StopProcess(s.process);
}

std::int64_t LoopbackSwarm::SeederUploaded(std::size_t index) const {
  std::string log = ReadFileBytes(seeders_.at(index).log);
  // The last report in the log counts; 9 is the length of "uploaded ", and atoll stops at the
  // first character after the number. Before any report the result is 0.
  std::size_t at = log.rfind("uploaded ");
  return at == std::string::npos ? 0 : std::atoll(log.c_str() + at + 9);
}

bool LoopbackSwarm::SetSeederUploadLimit(std::size_t index, long uploadLimit) {
  const Seeder& s = seeders_.at(index);
  std::string applied = "upload-limit " + std::to_string(uploadLimit > 0 ? uploadLimit : 0) + "\n";
  // Only log text after this point counts, so an older line with the same limit is not taken for
  // the answer. The newline in the searched text keeps 100 from matching 1000.
  std::size_t before = ReadFileBytes(s.log).size();
  // Replaced in one step, so that the seeder never reads half a number.
  WriteFileBytes(s.limitFile + ".new", std::to_string(uploadLimit > 0 ? uploadLimit : 0) + "\n");
  std::rename((s.limitFile + ".new").c_str(), s.limitFile.c_str());
  // 100 tries with 100 ms between them: about 10 seconds before giving up.
  for (int i = 0; i < 100; ++i) {
    if (ReadFileBytes(s.log).find(applied, before) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}
