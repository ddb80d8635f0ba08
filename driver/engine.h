// The program's view of the BitTorrent engine: one session, one torrent, snapshots
// (reporting/torrent_snapshot.h).
#pragma once
#include <string>
#include <vector>

#include "platform/resources.h"
#include "reporting/torrent_snapshot.h"

// Listens for peers on the first free port of 6881-6889, IPv4 and IPv6 wildcards.
void ListenOnPorts();

// Adds torrentMetadata with saveFolder as save path; keeps the handle in torrentHandle.
bool StartTransfer(ModuleInstance module);

// One snapshot of the torrent. Without a torrent: false, and a snapshot of zeros
// in state checking_resume_data.
bool GetTorrentStatus(torrent_status* status);

// One entry per connection attached to the torrent, web seeds included.
std::vector<peer_info> GetPeerList();

// The torrent's name from its metadata, as ANSI text; empty without metadata.
std::string GetTorrentName();

// The engine's news for the window: the torrent finished, its check of existing
// data ended, or it stopped on an error. wake is called on an engine thread as soon
// as news waits (and at once if some already does), so it may only prod the window's
// thread, which then calls TakeEngineNews; null stops the calls.
void SetEngineWakeup(void (*wake)());
// Takes whatever the engine has posted; true when any of it is news for the window.
// Also drains what no wake announced, since the engine prods again only once its
// queue has been emptied.
bool TakeEngineNews();

void AddUrlSeed(const char* url);
void RemoveUrlSeed(const char* url);
