// The delivery tests' fixture: four report servers inside the test behind host
// names of their own, and a send that a hang cannot hold up.
#pragma once
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "reporting/report_delivery.h"
#include "reporting/report_frame.h"
#include "tests/reporting/frame_server.h"
#include "tests/reporting/report_test_state.h"

using Servers = std::vector<std::unique_ptr<FrameServer>>;

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    UseKnownMachineId();
    UseTorrentAndProject("Demo");
    fakeHosts.clear();
  }
  void TearDown() override { duringResolution = nullptr; }

  // One server per table entry on 127.0.0.1, each behind a host name of its own.
  Servers FourServers(std::vector<ServerMode> modes) {
    Servers servers;
    std::vector<std::pair<std::string, std::uint16_t>> table;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      servers.push_back(std::make_unique<FrameServer>("127.0.0.1", 0, modes[i]));
      std::string host = "server" + std::to_string(i + 1);
      fakeHosts[host] = {"127.0.0.1"};
      table.push_back({host, servers.back()->port()});
    }
    UseFakeReportServers(table);
    return servers;
  }

  // Sends and waits for the delivery to end, on a thread so that a hang fails the test.
  bool SendWaiting(ReportKind kind, const std::string& payload, int timeoutSeconds = 60) {
    auto done = std::async(std::launch::async, [&] {
      SendReport(kind, true, payload.data(), static_cast<std::uint32_t>(payload.size()));
    });
    return done.wait_for(std::chrono::seconds(timeoutSeconds)) == std::future_status::ready;
  }
};

// A server's connections once n of them have ended (its record of one is made
// when the client has hung up).
inline std::vector<ServedConnection> Served(FrameServer& server, std::size_t n) {
  server.WaitForConnections(n, 20);
  return server.Connections();
}

inline std::size_t FrameLength(const std::string& project, const std::string& payload) {
  return ReportFrameLength(static_cast<std::uint32_t>(project.size()), static_cast<std::uint32_t>(payload.size()));
}
