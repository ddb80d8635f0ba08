// Checkpoints of a SQLite file's write-ahead log, off the thread that commits.
//
// SQLite's own automatic checkpoint runs inside the commit that crosses its
// threshold: it copies the whole log into the database and syncs it while every
// report of the next batch waits. Instead, a thread of its own, on a connection of
// its own, copies the log while the writer goes on committing; after its next
// commit the writer copies only what it committed meanwhile, so that its next
// transaction starts the log again from the beginning.
#pragma once
#include <sqlite3.h>

#include <string>

// Takes over the checkpoints of `db`, the one connection that writes `file`.
void CheckpointInBackground(sqlite3* db, const std::string& file);
// Before `db` closes: the thread stops (after the pass it is in, if any).
void StopCheckpointing(sqlite3* db);
