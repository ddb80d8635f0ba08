// A report server inside the test: listens on one loopback address, reads one
// frame per connection (as far as the client sends it) and answers as told.
// Connections are served one at a time on a thread of its own.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class ServerMode {
  Acknowledge,         // answers "."
  WrongByte,           // answers "x"
  CloseWithoutAnswer,  // reads the frame, then closes
  CloseAtOnce,         // closes each connection as soon as it is accepted, reading nothing
  Silent,              // reads the frame and waits for the client to give up
  StallThenAcknowledge // reads nothing until ReleaseStall(), then reads the frame and answers "."
};

// Orders events across every server of a test: accepts and client closes.
extern std::atomic<int> serverEventClock;

struct ServedConnection {
  std::vector<std::uint8_t> received;  // the frame, or as much of it as arrived
  int acceptedAt = 0;                  // serverEventClock at accept
  int clientClosedAt = 0;              // at the client's close, for Silent; else 0
};

class FrameServer {
 public:
  // Port 0 picks a free port. ok() is false when the address:port cannot be bound.
  FrameServer(const std::string& address, std::uint16_t port, ServerMode mode);
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

  std::vector<ServedConnection> Connections();
  // Frames answered with ".", recorded before the answer went out.
  std::vector<std::vector<std::uint8_t>> AnsweredFrames();
  // Waits until n connections have ended; false after the time-out.
  bool WaitForConnections(std::size_t n, int timeoutSeconds);
  // For StallThenAcknowledge: bytes the kernel holds unread for the current client.
  int UnreadBytes();
  void ReleaseStall();

 private:
  void Serve();
  void ServeOne(int client, ServedConnection& served);

  std::string address_;
  std::uint16_t port_ = 0;
  ServerMode mode_;
  int fd_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> stallReleased_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServedConnection> connections_;
  std::vector<std::vector<std::uint8_t>> answered_;
  std::thread thread_;
};

// The platform's part (frame_server_posix.cpp, or frame_server_win32.cpp over Winsock),
// on sockets kept in an int. A listening TCP socket on address:port (0 picks a
// port, stored in *bound), or -1; and the close of any socket.
int BindListener(const std::string& address, std::uint16_t port, std::uint16_t* bound);
void CloseListener(int fd);
// The next client of a listener, or -1.
int AcceptClient(int listener);
// Waits for data (or a connection) for at most the given time.
bool Readable(int fd, int milliseconds);
// Up to size bytes into data; 0 or less when the client has left.
long ReceiveSome(int fd, std::uint8_t* data, std::size_t size);
void SendAnswer(int fd, char answer);
void ShutdownSending(int fd);
// True when the client has hung up (or the connection broke), without waiting
// and without taking any data.
bool HungUp(int fd);

// A port that is free on every one of the addresses; 0 when none was found.
std::uint16_t PortFreeOnAll(const std::vector<std::string>& addresses);
