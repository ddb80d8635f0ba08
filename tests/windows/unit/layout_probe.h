// What one translation unit sees of the types whose layout must be the same in
// every file of the program and of the library: a file is compiled with its own
// order of includes, and the layouts must not depend on it.
#pragma once
#include <cstddef>

struct LayoutSeen {
  std::size_t maxAlign;        // alignof(std::max_align_t): libtorrent aligns its handler storage to it
  std::size_t peerConnection;  // sizeof(libtorrent::peer_connection), which holds that storage
};

LayoutSeen LayoutAfterCinttypes();
LayoutSeen LayoutAfterCstddef();
