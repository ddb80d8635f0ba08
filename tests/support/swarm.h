// A BitTorrent swarm on loopback: opentracker, our seeders and a generated data set
// with its torrent. Everything it starts is stopped by pid when it goes away.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/processes.h"

struct SwarmOptions {
  std::string name = "Demo";                       // the torrent's top folder
  std::uint64_t largeBytes = 3ull * 4194304 + 12345;  // the file that spans several pieces
  int seeders = 1;
  long uploadLimit = 0;  // bytes per second per seeder; 0 is unlimited
  std::string seederClientName;  // the client name the seeders give; empty: libtorrent's own
  // With a count, the first seeder holds that many requests of a peer while it tells
  // peers it takes 500, and rejects the rest, or drops them without a word.
  int firstSeederHeldRequests = 0;
  bool firstSeederDropsTheRest = false;
};

class LoopbackSwarm {
 public:
  LoopbackSwarm(const std::string& root, const SwarmOptions& options = {});
  ~LoopbackSwarm();
  LoopbackSwarm(const LoopbackSwarm&) = delete;
  LoopbackSwarm& operator=(const LoopbackSwarm&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::string dataFolder() const { return seedParent + "/" + options.name; }

  // Starts one more seeder on the next loopback address; false if it did not come up.
  bool StartSeeder(long uploadLimit);
  void StopSeeders();
  // Changes a running seeder's upload limit (0: none); true once the seeder applies it.
  bool SetSeederUploadLimit(std::size_t index, long uploadLimit);
  // Payload bytes the seeder has sent so far, as it last reported.
  std::int64_t SeederUploaded(std::size_t index) const;

  SwarmOptions options;
  std::string root;
  std::string seedParent;   // holds the top folder of the data set
  std::string torrentPath;
  std::string infoHash;     // hex
  std::uint16_t trackerPort = 0;

 private:
  bool Fail(const std::string& why);
  bool ok_ = false;
  std::string error_;
  ChildProcess tracker_;
  struct Seeder {
    ChildProcess process;
    std::string log;
    std::string limitFile;
  };
  std::vector<Seeder> seeders_;
};
