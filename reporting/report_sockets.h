// TCP over IPv4 for report delivery: blocking sockets with time-outs and host-name
// resolution. One implementation file per platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// An open socket, or kNoSocket.
using ReportSocket = std::intptr_t;
constexpr ReportSocket kNoSocket = -1;

// Starts the socket library (Winsock 2.2 on Windows); true when it is usable.
bool StartSocketLibrary();

// A TCP socket (AF_INET, stream, protocol 0), or kNoSocket.
ReportSocket OpenTcpSocket();

// Sets the receive time-out, then the send time-out, to the same number of milliseconds.
void SetSocketTimeouts(ReportSocket socket, std::uint32_t milliseconds);

// Address and port in network byte order.
bool ConnectSocket(ReportSocket socket, const std::uint8_t address[4], std::uint16_t networkPort);

// One send call: the number of bytes the system took (possibly fewer than asked),
// or -1 on failure or time-out.
long SendSomeBytes(ReportSocket socket, const void* data, std::size_t length);

// Receives at most one byte: 1 with the byte, 0 when the peer closed the
// connection, -1 on failure or time-out.
int ReceiveOneByte(ReportSocket socket, std::uint8_t* byte);

void CloseSocket(ReportSocket socket);

// The IPv4 addresses of a host, in the resolver's order (network byte order);
// empty when the name does not resolve.
struct IPv4Address {
  std::uint8_t bytes[4];
};
std::vector<IPv4Address> ResolveHostIPv4(const char* host);
