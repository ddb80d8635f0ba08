#include "collector/address_privacy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

bool ParseAddressKeeping(const char* text, AddressKeeping* keeping) {
  if (std::strcmp(text, "full") == 0) *keeping = AddressKeeping::Full;
  else if (std::strcmp(text, "short") == 0) *keeping = AddressKeeping::Short;
  else if (std::strcmp(text, "none") == 0) *keeping = AddressKeeping::None;
  else return false;
  return true;
}

namespace {

std::string Ipv4Kept(in_addr address, std::uint16_t port, AddressKeeping keeping) {
  char text[INET_ADDRSTRLEN] = "?";
  if (keeping == AddressKeeping::Short) address.s_addr &= htonl(0xFFFFFF00u);
  inet_ntop(AF_INET, &address, text, sizeof text);
  if (keeping == AddressKeeping::Short) return std::string(text) + "/24";
  return std::string(text) + ":" + std::to_string(ntohs(port));
}

}  // namespace

std::string KeptAddress(const sockaddr* address, AddressKeeping keeping) {
  if (keeping == AddressKeeping::None) return "";
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    return Ipv4Kept(a->sin_addr, a->sin_port, keeping);
  }
  if (address->sa_family != AF_INET6) return "";
  const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    in_addr v4;
    std::memcpy(&v4, a->sin6_addr.s6_addr + 12, 4);
    return Ipv4Kept(v4, a->sin6_port, keeping);
  }
  in6_addr kept = a->sin6_addr;
  if (keeping == AddressKeeping::Short) std::memset(kept.s6_addr + 6, 0, 10);
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET6, &kept, text, sizeof text);
  if (keeping == AddressKeeping::Short) return std::string(text) + "/48";
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
}
