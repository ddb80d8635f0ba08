// Linux: the calls Debian's engine makes there (recv, pwrite, pread; epoll for its
// asynchronous reads, and an eventfd to wake the network thread from the disk threads);
// for the datagram socket, the select thread's readiness goes to the reader through an
// eventfd and a pipe wakes the select thread.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "floor_io.h"

namespace {
int connection = -1;
int file = -1;
// This and wakeup stay -1 unless the socket mode is "async"; plain reads block in recv and need
// neither.
int poller = -1;
int wakeup = -1;
bool async = false;

int datagrams = -1;
sockaddr_in peer{};
bool reactor = false;
bool blocking = false;
int selectWake[2] = {-1, -1};  // read end, write end
int readyNotice = -1;
std::mutex selectLock;
// Set by the reader in WaitForDatagrams and cleared by the select thread once it has seen
// readiness, so both take selectLock to touch it.
bool selectArmed = false;

void SelectThread() {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(selectWake[0], &readable);
    bool armed;
    {
      std::lock_guard<std::mutex> hold(selectLock);
      armed = selectArmed;
    }
    // Watched only while armed: select reports a socket for as long as data waits in it, so the
    // loop would otherwise spin while the reader is still draining.
    if (armed) FD_SET(datagrams, &readable);
    // select takes the highest descriptor plus one: with the socket at 3 and the pipe's read end
    // at 4, that is 5.
    int highest = (armed && datagrams > selectWake[0] ? datagrams : selectWake[0]) + 1;
    if (select(highest, &readable, nullptr, nullptr, nullptr) < 0) continue;
    if (FD_ISSET(selectWake[0], &readable)) {
      char drain[64];
      // The pipe is non-blocking, so this ends once it is empty. Several wake bytes may be
      // swallowed together, since selectArmed, not their number, carries the request.
      while (read(selectWake[0], drain, sizeof drain) > 0) {
      }
    }
    if (armed && FD_ISSET(datagrams, &readable)) {
      {
        // Disarm before sending the notice: the reader may arm again as soon as it is told, and
        // clearing the flag after that would wipe out the new request and leave it waiting until
        // its timeout.
        std::lock_guard<std::mutex> hold(selectLock);
        selectArmed = false;
      }
      eventfd_write(readyNotice, 1);
    }
  }
}
}  // namespace

bool ConnectTo(const std::string& host, int port, const std::string& socketMode, int receiveBuffer) {
  async = socketMode == "async";
  connection = socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) return false;
  // Set before connecting, because TCP settles its window scaling in the handshake.
  setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  if (!async) return true;
  // Switched only now, so that connect above could block until it had a result.
  fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) | O_NONBLOCK);
  poller = epoll_create1(0);
  wakeup = eventfd(0, EFD_NONBLOCK);
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.fd = connection;
  epoll_ctl(poller, EPOLL_CTL_ADD, connection, &readable);
  readable.data.fd = wakeup;
  epoll_ctl(poller, EPOLL_CTL_ADD, wakeup, &readable);
  return true;
}

int ReceiveSome(char* buffer, int max) {
  if (!async) return static_cast<int>(recv(connection, buffer, static_cast<size_t>(max), 0));
  for (;;) {
    ssize_t n = recv(connection, buffer, static_cast<size_t>(max), 0);
    if (n >= 0) {
      // The engine asks what else waits and drains it at once.
      int waiting = 0;
      ioctl(connection, FIONREAD, &waiting);
      // With max 65536, a first read of 16384 and 20000 bytes waiting, the call returns 36384 if
      // the second read gets them all. If that read fails, the first bytes are still returned.
      if (waiting > 0 && n < max) {
        ssize_t more = recv(connection, buffer + n, static_cast<size_t>(max - n), 0);
        if (more > 0) n += more;
      }
      return static_cast<int>(n);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Reached only when the socket is empty. Either event leads back to recv; after a mere notice
    // that finds nothing and the loop waits again, without a time limit.
    epoll_event events[2];
    int ready = epoll_wait(poller, events, 2, -1);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeup) {
        eventfd_t count;
        // Reading resets the counter to zero; left set, it would make each later epoll_wait return
        // at once.
        eventfd_read(wakeup, &count);
      }
    }
  }
}

void NotifyReceiver() {
  if (async) eventfd_write(wakeup, 1);
}

bool OpenDownloadFile(const std::string& path, std::int64_t size) {
  file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // Extending the emptied file leaves a hole, which is what makes it sparse; parts not yet written
  // read as zeros.
  return file >= 0 && ftruncate(file, size) == 0;
}

bool WriteAt(const char* data, int size, std::int64_t offset) {
  // A short write counts as a failure and is not continued.
  return pwrite(file, data, static_cast<size_t>(size), offset) == size;
}

bool ReadAt(char* data, int size, std::int64_t offset) {
  return pread(file, data, static_cast<size_t>(size), offset) == size;
}

void CloseDownloadFile() { close(file); }

bool OpenDatagramSocket(const std::string& host, int port, const std::string& waitMode, int receiveBuffer,
                        int receiveTimeoutMs) {
  reactor = waitMode == "udp-reactor";
  blocking = waitMode == "udp-blocking";
  datagrams = socket(AF_INET, SOCK_DGRAM, 0);
  if (datagrams < 0) return false;
  setsockopt(datagrams, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  if (bind(datagrams, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  if (blocking) {
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval limit{receiveTimeoutMs / 1000, receiveTimeoutMs % 1000 * 1000};
    setsockopt(datagrams, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  } else {
    fcntl(datagrams, F_SETFL, fcntl(datagrams, F_GETFL) | O_NONBLOCK);
  }
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
  if (!reactor) return true;
  if (pipe2(selectWake, O_NONBLOCK) != 0) return false;
  readyNotice = eventfd(0, 0);
  // Started after the socket, pipe and eventfd exist, since the thread uses all three. It is
  // detached and loops until the process ends.
  std::thread(SelectThread).detach();
  return readyNotice >= 0;
}

bool WaitForDatagrams(int timeoutMs) {
  if (blocking) return true;
  if (!reactor) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(datagrams, &readable);
    timeval limit{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    return select(datagrams + 1, &readable, nullptr, nullptr, &limit) == 1;
  }
  {
    std::lock_guard<std::mutex> hold(selectLock);
    // Arm before writing the byte: the other way round, the thread could swallow the byte, still
    // see the flag false and sleep without watching the socket.
    selectArmed = true;
  }
  char byte = 0;
  if (write(selectWake[1], &byte, 1) != 1) return false;
  pollfd ready{readyNotice, POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) != 1) return false;
  eventfd_t count;
  // Takes the notice, so that the next wait needs a fresh one.
  return eventfd_read(readyNotice, &count) == 0;
}

int ReceiveDatagram(char* buffer, int max) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n = recvfrom(datagrams, buffer, static_cast<size_t>(max), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n >= 0) return static_cast<int>(n);
  // An empty non-blocking socket is no error: the 0 sends the reader back to WaitForDatagrams.
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

bool SendDatagram(const char* data, int size) {
  return sendto(datagrams, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
         size;
}

// Call it straight after the failure, before another call can overwrite errno.
std::string LastSystemError() { return std::strerror(errno); }
