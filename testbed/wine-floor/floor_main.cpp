// wine-floor: the socket and file work of one download without the engine, so that
// the same program natively and under Wine shows what Wine itself costs.
//   wine-floor HOST PORT MIB FILE [--socket plain|async|udp-reactor|udp-inline|
//              udp-blocking] [--disk-threads N]
//              [--read-size BYTES] [--receive-buffer BYTES]
// It receives MIB MiB from HOST:PORT, cuts them into 16 KiB blocks, writes each block
// at its offset (inline, or on N disk threads fed through a bounded queue, as the
// engine's disk jobs are), and once a 4 MiB piece is written reads it back block by
// block and adds up its 64-bit words (the engine's hash reads the blocks the same way;
// the sum stands in for SHA-1, whose cost is the CPU's, not the system's). It prints one line:
//   "floor BYTES bytes, first byte to piece hashed S s, sum HEX".
// The udp-* modes receive datagrams instead and write nothing (floor_datagrams.cpp).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_datagrams.h"
#include "floor_io.h"

namespace {

const int kBlock = 16 * 1024;
const int kPiece = 4 * 1024 * 1024;
// The engine's max_queued_disk_bytes: the receiver waits while this much is queued.
const std::size_t kQueuedBlocks = 1024 * 1024 / kBlock;

struct Block {
  std::int64_t offset;
  std::vector<char> bytes;
};

std::mutex queueLock;
std::condition_variable queueFilled, queueDrained;
std::deque<Block> queue;
bool receiving = true;
bool failed = false;
std::int64_t total = 0;
std::vector<int> blocksWritten;  // per piece
std::uint64_t sum = 0;
std::int64_t piecesHashed = 0;

void HashPiece(int piece) {
  std::vector<char> block(kBlock);
  std::int64_t start = static_cast<std::int64_t>(piece) * kPiece;
  std::int64_t end = start + kPiece < total ? start + kPiece : total;
  std::uint64_t pieceSum = 0;
  for (std::int64_t at = start; at < end; at += kBlock) {
    int n = static_cast<int>(end - at < kBlock ? end - at : kBlock);
    if (!ReadAt(block.data(), n, at)) {
      failed = true;
      return;
    }
    for (int i = 0; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, block.data() + i, sizeof word);
      pieceSum += word;
    }
  }
  std::lock_guard<std::mutex> hold(queueLock);
  sum += pieceSum;
  ++piecesHashed;
}

int BlocksInPiece(int piece) {
  std::int64_t start = static_cast<std::int64_t>(piece) * kPiece;
  std::int64_t size = total - start < kPiece ? total - start : kPiece;
  return static_cast<int>((size + kBlock - 1) / kBlock);
}

// Writes one block; the writer of a piece's last block hashes the piece.
void Store(const Block& block) {
  if (!WriteAt(block.bytes.data(), static_cast<int>(block.bytes.size()), block.offset)) {
    failed = true;
    return;
  }
  int piece = static_cast<int>(block.offset / kPiece);
  bool complete;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    complete = ++blocksWritten[piece] == BlocksInPiece(piece);
  }
  if (complete) HashPiece(piece);
}

void DiskThread() {
  for (;;) {
    Block block;
    {
      std::unique_lock<std::mutex> hold(queueLock);
      queueFilled.wait(hold, [] { return !queue.empty() || !receiving; });
      if (queue.empty()) return;
      block = std::move(queue.front());
      queue.pop_front();
    }
    queueDrained.notify_one();
    Store(block);
    NotifyReceiver();
  }
}

void Hand(Block block, int diskThreads) {
  if (diskThreads == 0) {
    Store(block);
    return;
  }
  {
    std::unique_lock<std::mutex> hold(queueLock);
    queueDrained.wait(hold, [] { return queue.size() < kQueuedBlocks; });
    queue.push_back(std::move(block));
  }
  queueFilled.notify_one();
}

std::string Option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 5; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: wine-floor HOST PORT MIB FILE"
                         " [--socket plain|async|udp-reactor|udp-inline|udp-blocking] [--disk-threads N]"
                         " [--read-size BYTES] [--receive-buffer BYTES]\n");
    return 2;
  }
  total = std::atoll(argv[3]) * 1024 * 1024;
  std::string socketMode = Option(argc, argv, "--socket", "async");
  if (socketMode.rfind("udp-", 0) == 0) return ReceiveDatagrams(argv[1], std::atoi(argv[2]), total, socketMode);
  int diskThreads = std::atoi(Option(argc, argv, "--disk-threads", "4").c_str());
  int readSize = std::atoi(Option(argc, argv, "--read-size", "524288").c_str());
  int receiveBuffer = std::atoi(Option(argc, argv, "--receive-buffer", "3145728").c_str());
  blocksWritten.assign(static_cast<std::size_t>((total + kPiece - 1) / kPiece), 0);
  if (!OpenDownloadFile(argv[4], total)) {
    std::fprintf(stderr, "wine-floor: cannot open %s: %s\n", argv[4], LastSystemError().c_str());
    return 1;
  }
  if (!ConnectTo(argv[1], std::atoi(argv[2]), socketMode, receiveBuffer)) {
    std::fprintf(stderr, "wine-floor: cannot connect: %s\n", LastSystemError().c_str());
    return 1;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < diskThreads; ++i) threads.emplace_back(DiskThread);

  std::vector<char> buffer(static_cast<std::size_t>(readSize));
  std::int64_t received = 0;
  std::vector<char> partial;  // the start of a block that the last read cut
  std::chrono::steady_clock::time_point first;
  while (received < total) {
    int n = ReceiveSome(buffer.data(), readSize);
    if (n <= 0) break;
    if (received == 0) first = std::chrono::steady_clock::now();
    const char* at = buffer.data();
    const char* end = at + n;
    while (at < end) {
      std::size_t want = kBlock - partial.size();
      std::size_t take = static_cast<std::size_t>(end - at) < want ? static_cast<std::size_t>(end - at) : want;
      partial.insert(partial.end(), at, at + take);
      at += take;
      std::int64_t offset = received + (at - buffer.data()) - static_cast<std::int64_t>(partial.size());
      if (partial.size() == static_cast<std::size_t>(kBlock) || offset + static_cast<std::int64_t>(partial.size()) == total) {
        Hand(Block{offset, std::move(partial)}, diskThreads);
        partial = std::vector<char>();
        partial.reserve(kBlock);
      }
    }
    received += n;
  }
  {
    std::lock_guard<std::mutex> hold(queueLock);
    receiving = false;
  }
  queueFilled.notify_all();
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  CloseDownloadFile();
  if (failed || received != total || piecesHashed != static_cast<std::int64_t>(blocksWritten.size())) {
    std::fprintf(stderr, "wine-floor: received %lld of %lld bytes, %lld pieces hashed%s\n",
                 static_cast<long long>(received), static_cast<long long>(total),
                 static_cast<long long>(piecesHashed), failed ? ", a file call failed" : "");
    return 1;
  }
  std::printf("floor %lld bytes, first byte to piece hashed %.3f s, sum %016llx\n", static_cast<long long>(total),
              seconds, static_cast<unsigned long long>(sum));
  return 0;
}
