/*
 * Fills the globals that reports are built from and sent to with known values, so tests can run
 * the real frame building and delivery against loopback. UseFakeReportServers installs
 * FakeResolve, which answers from fakeHosts and counts each request in fakeResolutions. It also
 * clears those counts and duringResolution, so a test sets its hook after that call, while
 * fakeHosts stays as the test filled it. ReadU32 and ReadI64 take numbers back out of received
 * bytes.
 */
#include "tests/reporting/report_test_state.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "reporting/report_frame.h"
#include "reporting/machine_id.h"

std::map<std::string, std::vector<std::string>> fakeHosts;
std::map<std::string, int> fakeResolutions;
std::function<void()> duringResolution;

namespace {

std::mutex fakeResolverMutex;
std::vector<std::string> fakeHostNames;  // keeps the names that reportServers points to

std::vector<IPv4Address> FakeResolve(const char* host) {
  std::function<void()> hold;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(fakeResolverMutex);
    ++fakeResolutions[host];
    hold = duringResolution;
    // An unknown host gets an empty entry here and so resolves to no addresses.
    names = fakeHosts[host];
  }
  // Runs on a copy and outside the lock, so a hook may block or call TotalFakeResolutions without
  // deadlock. The request is already counted by then.
  if (hold) hold();
  std::vector<IPv4Address> addresses;
  for (const std::string& name : names) {
    // Dotted quads only: the same on every platform, without the socket headers.
    unsigned octets[4] = {};
    std::sscanf(name.c_str(), "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]);
    IPv4Address a;
    for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<std::uint8_t>(octets[i]);
    addresses.push_back(a);
  }
  return addresses;
}

}  // namespace

int TotalFakeResolutions() {
  std::lock_guard<std::mutex> lock(fakeResolverMutex);
  int total = 0;
  for (const auto& r : fakeResolutions) total += r.second;
  return total;
}

void UseKnownMachineId() {
  for (int i = 0; i < 32; ++i) machineIdBytes[i] = static_cast<std::uint8_t>(i);
  std::strcpy(machineIdText, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
}

void ForgetLoadedMachineId() {
  machineIdText[0] = '\0';
  std::memset(machineIdBytes, 0, sizeof machineIdBytes);
  // Copies the three question marks without their terminator; the other 29 bytes keep the zeros of
  // the memset, which must come first.
  std::memcpy(machineIdBytes, "???", 3);
}

void UseTorrentAndProject(const std::string& project) {
  for (int i = 0; i < 20; ++i) torrentId[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::memset(torrentId + 20, 0, 12);
  reportProjectName = project;
}

void UseFakeReportServers(const std::vector<std::pair<std::string, std::uint16_t>>& servers) {
  fakeHostNames.clear();
  // All names go in before any c_str() is taken, because growth of the vector may move the strings
  // and leave earlier pointers dangling.
  for (const auto& server : servers) fakeHostNames.push_back(server.first);
  for (std::size_t i = 0; i < 4 && i < servers.size(); ++i)
    reportServers[i] = {fakeHostNames[i].c_str(), servers[i].second};
  reportEndpoints.clear();
  fakeResolutions.clear();
  duringResolution = nullptr;
  reportResolver = FakeResolve;
}

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so D8 00 00 00 gives 216. A read past the end throws from
  // at() and fails the test.
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
  return value;
}

std::int64_t ReadI64(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // The halves are joined as unsigned, low word first, so a low word with its top bit set cannot
  // spill into the high one; eight FF bytes give -1.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(ReadU32(bytes, offset)) |
                                   static_cast<std::uint64_t>(ReadU32(bytes, offset + 4)) << 32);
}
