// Linux: the calls Debian's engine makes there (recv, pwrite, pread; epoll for its
// asynchronous reads, and an eventfd to wake the network thread from the disk threads).
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_io.h"

namespace {
int connection = -1;
int file = -1;
int poller = -1;
int wakeup = -1;
bool async = false;
}  // namespace

bool ConnectTo(const std::string& host, int port, const std::string& socketMode, int receiveBuffer) {
  async = socketMode == "async";
  connection = socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) return false;
  setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  if (!async) return true;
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
      if (waiting > 0 && n < max) {
        ssize_t more = recv(connection, buffer + n, static_cast<size_t>(max - n), 0);
        if (more > 0) n += more;
      }
      return static_cast<int>(n);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    epoll_event events[2];
    int ready = epoll_wait(poller, events, 2, -1);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeup) {
        eventfd_t count;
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
  return file >= 0 && ftruncate(file, size) == 0;
}

bool WriteAt(const char* data, int size, std::int64_t offset) {
  return pwrite(file, data, static_cast<size_t>(size), offset) == size;
}

bool ReadAt(char* data, int size, std::int64_t offset) {
  return pread(file, data, static_cast<size_t>(size), offset) == size;
}

void CloseDownloadFile() { close(file); }

std::string LastSystemError() { return std::strerror(errno); }
