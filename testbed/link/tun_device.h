// A TUN device made inside a network namespace, with its address, peer and routes
// set by `ip` run in that namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TunEnd {
  std::string ns;        // a name under /var/run/netns, a path to a namespace file, or "" for ours
  std::string device;    // the TUN device's name in that namespace
  std::string address;   // this end's IPv4 address
  std::string peer;      // the other end's address, reached through the device
  std::vector<std::string> routes;  // further prefixes sent through the device
  int mtu = 1500;
};

struct TunDevice {
  int fd = -1;           // non-blocking, packets without any header
  int stats_fd = -1;     // the namespace's /proc/net/dev, opened inside it
};

// Makes the device in end.ns and brings it up. On failure returns a message and
// leaves nothing open.
std::string OpenTunEnd(const TunEnd& end, TunDevice& device);

// Packets the kernel dropped on their way into the device (its transmit drops):
// those the emulator did not read in time.
uint64_t TransmitDrops(const TunDevice& device, const std::string& name);
