// What the collector keeps of a client's address: by default only its network
// (IPv4 /24, IPv6 /48) without the port, which tells regions and networks apart
// but no longer one subscriber; the whole ADDR:PORT or nothing when asked for.
#pragma once
#include <sys/socket.h>

#include <string>

enum class AddressKeeping { Full, Short, None };

// "full", "short" or "none"; false for anything else.
bool ParseAddressKeeping(const char* text, AddressKeeping* keeping);
// The address as kept: "203.0.113.7:50123" or "[2001:db8::1]:50123" in full,
// "203.0.113.0/24" or "2001:db8:1::/48" short (an IPv4 address mapped into IPv6
// counts as IPv4), "" for none.
std::string KeptAddress(const sockaddr* address, AddressKeeping keeping);
