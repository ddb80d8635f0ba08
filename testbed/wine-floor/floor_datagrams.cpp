// The socket work of the engine's uTP receiver without uTP: the sender's datagrams
// (1,452 bytes, the first 4 the datagram's number, little-endian) are read until none
// waits after each wake-up, and every second one, and the last, is answered with a
// 20-byte datagram whose first 4 bytes are the count received, as uTP acknowledges.
// The first datagram, the program's, tells the sender where to send. The data is
// not written: the socket calls and their hand-offs are what this case measures. It
// prints one line:
//   "floor BYTES bytes in N datagrams, first to last S s, M answers, W waits".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "floor_datagrams.h"
#include "floor_io.h"

namespace {
const int kDatagram = 1452;
const int kAnswer = 20;
// Long enough for any round trip on loopback; a lost datagram ends the run.
const int kWaitMs = 10000;
// The engine's uTP socket buffer.
const int kReceiveBuffer = 1024 * 1024;

bool Answer(std::uint32_t count) {
  char answer[kAnswer] = {};
  std::memcpy(answer, &count, sizeof count);
  return SendDatagram(answer, kAnswer);
}
}  // namespace

int ReceiveDatagrams(const std::string& host, int port, std::int64_t total, const std::string& waitMode) {
  if (!OpenDatagramSocket(host, port, waitMode, kReceiveBuffer, kWaitMs) || !Answer(0)) {
    std::fprintf(stderr, "wine-floor: cannot open the datagram socket: %s\n", LastSystemError().c_str());
    return 1;
  }
  char buffer[kDatagram + 64];
  std::int64_t received = 0;
  std::uint32_t count = 0, answers = 0, waits = 0;
  std::chrono::steady_clock::time_point first;
  while (received < total) {
    if (!WaitForDatagrams(kWaitMs)) {
      std::fprintf(stderr, "wine-floor: no datagram for %d ms after %u\n", kWaitMs, count);
      return 1;
    }
    ++waits;
    while (received < total) {
      int n = ReceiveDatagram(buffer, static_cast<int>(sizeof buffer));
      if (n == 0) break;
      std::uint32_t number = 0;
      if (n < 4 || (std::memcpy(&number, buffer, sizeof number), number != count)) {
        std::fprintf(stderr, "wine-floor: datagram %u, %d bytes, where %u was due: %s\n", number, n, count,
                     n < 0 ? LastSystemError().c_str() : "lost or out of order");
        return 1;
      }
      if (count == 0) first = std::chrono::steady_clock::now();
      ++count;
      received += n;
      if (count % 2 == 0 || received >= total) {
        if (!Answer(count)) {
          std::fprintf(stderr, "wine-floor: cannot answer: %s\n", LastSystemError().c_str());
          return 1;
        }
        ++answers;
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  std::printf("floor %lld bytes in %u datagrams, first to last %.3f s, %u answers, %u waits\n",
              static_cast<long long>(received), count, seconds, answers, waits);
  return 0;
}
