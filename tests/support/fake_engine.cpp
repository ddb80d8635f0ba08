/*
 * Stands in for the engine with global variables that a test sets and the logic reads through the
 * usual functions. Most functions first append their name to one call list, which lets tests check
 * order as well as number. The state is shared by all tests in a process, so ResetFakeEngine has
 * to run before each one.
 */
#include "tests/support/fake_engine.h"

#include <algorithm>

bool fakeTorrentAdded;
torrent_status fakeStatus;
std::vector<peer_info> fakePeers;
std::string fakeTorrentName;
std::vector<std::string> fakeEngineCalls;
bool fakeEngineNews;
void (*fakeEngineWakeup)();

void ResetFakeEngine() {
  // Sets a torrent as present, since the plain global starts out false and status requests would
  // fail.
  fakeTorrentAdded = true;
  fakeStatus = torrent_status{};
  fakeStatus.state = torrent_state::downloading;
  fakePeers.clear();
  fakeTorrentName.clear();
  fakeEngineCalls.clear();
  fakeEngineNews = false;
  fakeEngineWakeup = nullptr;
}

// Compares whole entries, so a URL seed call is counted only if the text includes its URL.
int CountFakeEngineCalls(const std::string& call) {
  return static_cast<int>(std::count(fakeEngineCalls.begin(), fakeEngineCalls.end(), call));
}

void ListenOnPorts() { fakeEngineCalls.push_back("listen"); }

bool StartTransfer(ModuleInstance) {
  fakeEngineCalls.push_back("start_transfer");
  return fakeTorrentAdded;
}

bool GetTorrentStatus(torrent_status* status) {
  fakeEngineCalls.push_back("status");
  if (!fakeTorrentAdded) {
    *status = torrent_status{};
    // A failed request still fills the caller's status, with a fresh one in this state and not the
    // scripted fakeStatus.
    status->state = torrent_state::checking_resume_data;
    return false;
  }
  *status = fakeStatus;
  return true;
}

std::vector<peer_info> GetPeerList() {
  fakeEngineCalls.push_back("get_peer_info");
  return fakePeers;
}

std::string GetTorrentName() {
  fakeEngineCalls.push_back("name");
  return fakeTorrentName;
}

void AddUrlSeed(const char* url) { fakeEngineCalls.push_back(std::string("add_url_seed ") + url); }
void RemoveUrlSeed(const char* url) { fakeEngineCalls.push_back(std::string("remove_url_seed ") + url); }

void SetEngineWakeup(void (*wake)()) { fakeEngineWakeup = wake; }

bool TakeEngineNews() {
  bool news = fakeEngineNews;
  // Reading clears the flag, so one piece of news is reported once.
  fakeEngineNews = false;
  return news;
}
