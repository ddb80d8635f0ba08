// The datagram case of wine-floor: the socket work of the engine's uTP receiver.
#pragma once

#include <cstdint>
#include <string>

// Receives total bytes from host:port in numbered datagrams, as floor_datagrams.cpp
// says, and prints its line; the exit status of the program.
int ReceiveDatagrams(const std::string& host, int port, std::int64_t total, const std::string& waitMode);
