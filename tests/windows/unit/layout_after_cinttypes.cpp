// <cinttypes> first, on purpose: on i686 it brings in GCC's own <stddef.h>, whose
// max_align_t is aligned to 16 where MinGW-w64's is aligned to 8.
#include <cinttypes>
#include <cstddef>

#include <libtorrent/peer_connection.hpp>

#include "tests/windows/unit/layout_probe.h"

LayoutSeen LayoutAfterCinttypes() { return {alignof(std::max_align_t), sizeof(libtorrent::peer_connection)}; }
