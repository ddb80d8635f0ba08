// The socket and file calls of one download, one implementation per platform: the
// calls the engine makes on that platform, and nothing of the engine around them.
#pragma once

#include <cstdint>
#include <string>

// One loopback TCP connection to the sender. The socket mode says how it is read:
// "plain": blocking recv calls of up to the read size;
// "async": as the engine's network library does it, an asynchronous read that
// completes through the system's event machinery (an I/O completion port on Windows,
// epoll on Linux), then a drain of what the socket holds with a non-blocking read
// after asking how much that is.
bool ConnectTo(const std::string& host, int port, const std::string& socketMode, int receiveBuffer);

// Up to max bytes of the stream; 0 at its end, -1 on an error.
int ReceiveSome(char* buffer, int max);

// A handle to notify the receiving thread with, for modes that wait for completions:
// the engine's disk threads post a completion to the network thread for each job.
void NotifyReceiver();

// The download's file, opened as the engine's disk back end opens it: for reading
// and writing, sparse, set to its final size.
bool OpenDownloadFile(const std::string& path, std::int64_t size);
bool WriteAt(const char* data, int size, std::int64_t offset);
bool ReadAt(char* data, int size, std::int64_t offset);
void CloseDownloadFile();

// One UDP socket on loopback, as the engine's uTP socket: non-blocking, bound to a
// port of its own, its datagrams read with recvfrom until none waits and its answers
// sent with sendto to HOST:PORT. The wait mode says how the reader learns that
// datagrams wait:
// "udp-reactor": as the network library's Windows build waits on the engine's UDP
// socket: select() on a thread of its own, whose readiness is handed to the reading
// thread (through the I/O completion port on Windows, an eventfd on Linux), and a
// byte written to a socket pair (a pipe on Linux) that wakes the select() each time
// the reader waits again;
// "udp-inline": select() on the reading thread itself, the calls without the hand-offs;
// "udp-blocking": a blocking socket read on the reading thread, no wait at all.
bool OpenDatagramSocket(const std::string& host, int port, const std::string& waitMode, int receiveBuffer,
                        int receiveTimeoutMs);

// Whether datagrams wait, within timeoutMs (at once for udp-blocking, whose reads
// give up after that long instead).
bool WaitForDatagrams(int timeoutMs);

// One datagram of up to max bytes; 0 when none waits, -1 on an error.
int ReceiveDatagram(char* buffer, int max);
bool SendDatagram(const char* data, int size);

std::string LastSystemError();
