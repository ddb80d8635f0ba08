// A scripted engine for tests of the logic: the test sets the snapshot, the peer
// list and the torrent's name, and reads back every call the logic made.
// Link fake_engine.cpp instead of the real engine session.
#pragma once
#include <string>
#include <vector>

#include "driver/engine.h"

extern bool fakeTorrentAdded;           // false: status requests fail as without a torrent
extern torrent_status fakeStatus;       // what the next GetTorrentStatus returns
extern std::vector<peer_info> fakePeers;
extern std::string fakeTorrentName;
extern bool fakeEngineNews;             // what the next TakeEngineNews answers; taken by it
extern void (*fakeEngineWakeup)();      // the wake function last set, null if none
// "listen", "start_transfer", "status", "get_peer_info", "name", "add_url_seed URL",
// "remove_url_seed URL", in call order.
extern std::vector<std::string> fakeEngineCalls;

void ResetFakeEngine();
int CountFakeEngineCalls(const std::string& call);
