// The layouts the program shares with the library are one, whatever a file
// includes first. On i686 the toolchain's two definitions of max_align_t once
// gave libtorrent's peer connection two layouts: the library read the bit that
// marks an outgoing connection where another of its files had not written it,
// and no peer ever completed a handshake.
#include <gtest/gtest.h>

#include "tests/windows/unit/layout_probe.h"

TEST(OneLayout, IncludeOrderChangesNeitherMaxAlignNorThePeerConnection) {
  LayoutSeen a = LayoutAfterCinttypes(), b = LayoutAfterCstddef();
  EXPECT_EQ(a.maxAlign, b.maxAlign);
  EXPECT_EQ(a.peerConnection, b.peerConnection);
  EXPECT_GE(a.maxAlign, alignof(long long));
}
