// <cstddef> first, on purpose: on i686 it brings in MinGW-w64's <stddef.h>.
#include <cstddef>

#include <libtorrent/peer_connection.hpp>

#include "tests/windows/unit/layout_probe.h"

LayoutSeen LayoutAfterCstddef() { return {alignof(std::max_align_t), sizeof(libtorrent::peer_connection)}; }
