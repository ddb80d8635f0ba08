// Process-wide reporting state that tests set up: a known machine id (so that
// building a frame never touches the user's store), the torrent id and project
// name, and report servers on loopback behind a resolver the test controls.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reporting/report_delivery.h"
#include "reporting/report_sockets.h"

// machineIdBytes 00 01 … 1F, as if loaded from the store.
void UseKnownMachineId();
// Forgets the loaded identifier, as a new run of the program would start.
void ForgetLoadedMachineId();
// torrentId 20 bytes A0 A1 … B3, then 12 zeros; reportProjectName as given.
void UseTorrentAndProject(const std::string& project);

// Host names that the fake resolver knows, and how often it was asked for each.
extern std::map<std::string, std::vector<std::string>> fakeHosts;
extern std::map<std::string, int> fakeResolutions;
// Resolutions so far, over every name.
int TotalFakeResolutions();
// Called inside each resolution when set (to slow it down or hold it).
extern std::function<void()> duringResolution;

// Points the four reportServers at host names of fakeHosts with the given ports, empties
// the endpoint cache and puts the fake resolver in place.
void UseFakeReportServers(const std::vector<std::pair<std::string, std::uint16_t>>& servers);

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::int64_t ReadI64(const std::vector<std::uint8_t>& bytes, std::size_t offset);
