// The collector's open connections without their sockets: who may come in, and
// when each must go. The caller owns the sockets and the clock: it passes the time
// (seconds on a steady clock) and closes what the table says, so that the rules
// run, and are tested, without waiting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

// The largest connection table that may be asked for.
constexpr std::uint32_t kMostConnections = 20000;

struct ConnectionLimits {
  // The program sends its whole frame at once, so its header is there at once; a
  // connection that stays silent is let go long before the read time-out.
  double headerSeconds = 3.0;
  double readSeconds = 20.0;  // for the whole frame
  // How long a whole frame may wait for the writer: well inside the program's own
  // 15 s wait for an answer, so that it is told "no" in time to try its next endpoint.
  double storeSeconds = 10.0;
  // The program opens one connection at a time; a few more leave room for
  // machines behind one address.
  std::uint32_t perAddress = 16;
  std::uint32_t total = kMostConnections;
};

enum class Stage {
  Reading,  // the frame is coming in
  Storing,  // the frame is in; the writer has it
};

struct TableEntry {
  std::uint32_t address;  // the client's IPv4 address, for the per-address limit
  Stage stage;
  bool headerIn;          // the frame's first 8 bytes have come
  double headerDeadline;  // for those 8 bytes
  double deadline;        // for the whole frame, then for the writer
};

struct ConnectionTable {
  ConnectionLimits limits;
  // By id; ids count up, so the map runs from the oldest connection to the newest.
  std::map<std::uint64_t, TableEntry> entries;
  std::unordered_map<std::uint32_t, std::size_t> perAddress;
  std::uint64_t lastId = 0;  // ids are given from lastId + 1 on
};

enum class Verdict {
  Admitted,
  AddressFull,  // its address holds its limit already
  TableFull,    // and every connection in it has sent a whole frame
};

struct Admission {
  Verdict verdict;
  std::uint64_t id = 0;       // the new connection's, when admitted
  std::uint64_t evicted = 0;  // the one taken out of the table to make room, or 0
};

// A connection from address accepted at now. A full table makes room by taking out
// its oldest connection that has not sent a whole frame, so that idle connections
// held open by a few addresses cannot keep out a client that sends its frame at
// once; the caller closes the evicted one.
Admission AdmitConnection(ConnectionTable* table, std::uint32_t address, double now);

// The frame's header has come: from now on only the read deadline holds.
void HeaderArrived(ConnectionTable* table, std::uint64_t id);
// The whole frame has come and the writer has it: it must be kept by now + storeSeconds.
void FrameArrived(ConnectionTable* table, std::uint64_t id, double now);
// The connection has closed; an id no longer in the table is left alone.
void RemoveConnection(ConnectionTable* table, std::uint64_t id);
// The connection's entry, or nullptr once it has left the table.
const TableEntry* FindConnection(const ConnectionTable& table, std::uint64_t id);

enum class Expiry {
  NoHeader,     // no header within headerSeconds
  ReadTimeOut,  // no whole frame within readSeconds
  StoreTimeOut  // the writer did not keep it within storeSeconds
};

struct Expired {
  std::uint64_t id;
  Expiry why;
};

// The connections whose deadline has passed by now (a deadline reached exactly
// still holds), oldest first, taken out of the table; the caller closes them.
std::vector<Expired> TakeExpired(ConnectionTable* table, double now);
