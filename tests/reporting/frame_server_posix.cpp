// The test report server's sockets on POSIX (tests/reporting/frame_server.h).
#include "tests/reporting/frame_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int BindListener(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a server bind a port whose earlier connections are still in TIME_WAIT; otherwise a port
  // that a test has just used could be refused.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof a;
  // With port 0 the kernel has picked the port, so the real one is read back here.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *bound = ntohs(a.sin_port);
  return fd;
}

void CloseListener(int fd) { close(fd); }

int AcceptClient(int listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

// Also true on a hang-up or socket error, which poll reports unasked; only a receive tells those
// from data.
bool Readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, milliseconds) > 0;
}

long ReceiveSome(int fd, std::uint8_t* data, std::size_t size) { return recv(fd, data, size, 0); }

// Without MSG_NOSIGNAL, answering a client that has already left would raise SIGPIPE and end the
// test program.
void SendAnswer(int fd, char answer) { send(fd, &answer, 1, MSG_NOSIGNAL); }

void ShutdownSending(int fd) { shutdown(fd, SHUT_WR); }

bool HungUp(int fd) {
  char c;
  if (!Readable(fd, 0)) return false;
  // Peeking leaves the byte for ReceiveSome. 0 is an orderly close, and an error such as a reset
  // also counts as a hang-up.
  long n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int FrameServer::UnreadBytes() {
  int client = client_;
  int unread = 0;
  if (client < 0 || ioctl(client, FIONREAD, &unread) != 0) return 0;
  return unread;
}
