// The payload trailer of packed POSIX executables: built items read back exactly,
// and a damaged trailer yields no items instead of reads outside the file.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/payload_trailer.h"

namespace {

// Joins image and trailer as a packed file has them. The trailer is told the image's size because
// its offsets count from the start of the file, so it fits only directly behind an image of that
// length.
std::vector<std::uint8_t> Packed(const std::vector<std::uint8_t>& image, const std::vector<PayloadItem>& items) {
  std::vector<std::uint8_t> file = image;
  std::vector<std::uint8_t> trailer = BuildPayloadTrailer(image.size(), items);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

TEST(PayloadTrailer, ItemsReadBackExactlyIncludingZerosAndEmptyItems) {
  std::vector<std::uint8_t> image{0x7f, 'E', 'L', 'F', 1, 2, 3};
  // The zero byte would cut the first item short if it were handled as a C string. The empty item
  // stands in the middle to show that it doesn't shift the one after it.
  std::vector<PayloadItem> items{{"PROJECTNAME", {'D', 0, 'x'}}, {"TORRENT", {}}, {"INSTALLERNAME", {'a', 'b'}}};
  std::vector<std::uint8_t> file = Packed(image, items);

  std::uint64_t imageSize = 0;
  std::vector<TrailerEntry> entries;
  ASSERT_TRUE(ReadPayloadTrailer(file.data(), file.size(), &imageSize, &entries));
  EXPECT_EQ(imageSize, image.size());
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(entries[i].name, items[i].name);
    // Must be fatal: the comparison below reads as many bytes as the original item has, starting
    // at the entry's offset.
    ASSERT_EQ(entries[i].size, items[i].bytes.size());
    EXPECT_TRUE(std::equal(items[i].bytes.begin(), items[i].bytes.end(), file.begin() + entries[i].offset));
  }
}

TEST(PayloadTrailer, FileWithoutTrailerIsWholeImage) {
  // No trailer is a valid state and not damage: the read succeeds, with no entries and all 100
  // bytes as the image.
  std::vector<std::uint8_t> file(100, 0xAB);
  std::uint64_t imageSize = 0;
  std::vector<TrailerEntry> entries;
  EXPECT_TRUE(ReadPayloadTrailer(file.data(), file.size(), &imageSize, &entries));
  EXPECT_EQ(imageSize, 100u);
  EXPECT_TRUE(entries.empty());
}

// Each damage points a figure of the footer or directory outside the file.
TEST(PayloadTrailer, DamagedTrailersAreRefused) {
  std::vector<std::uint8_t> image(64, 0x11);
  std::vector<std::uint8_t> good = Packed(image, {{"PROJECTNAME", {'D', 'e', 'm', 'o'}}});
  std::size_t footer = good.size() - kTrailerFooterSize;
  // The single directory entry takes 29 bytes: 2 for the name's length, 11 for "PROJECTNAME" and 8
  // each for offset and size.
  std::size_t directory = good.size() - kTrailerFooterSize - (2 + 11 + 16);
  // Figures are stored with the low byte first, so byte 7 of an eight-byte field is the highest,
  // and 0x7f there makes the value huge. Setting the low byte of the item offset to 0 turns 64
  // into 0, which lies inside the image.
  struct Damage {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } damages[] = {
      {"image size beyond directory", footer + 8 + 7, 0x7f},
      {"directory offset beyond footer", footer + 16 + 7, 0x7f},
      {"entry count too high", footer + 24, 9},
      {"directory size wrong", footer + 28, 1},
      {"name length too long", directory, 0xff},
      {"item offset before the payload", directory + 2 + 11, 0},
      {"item size beyond the payload", directory + 2 + 11 + 8 + 7, 0x7f},
  };
  for (const Damage& d : damages) {
    // Starts from an intact copy each time, so one damaged byte alone must cause the refusal.
    std::vector<std::uint8_t> file = good;
    file[d.at] = d.value;
    std::uint64_t imageSize = 0;
    std::vector<TrailerEntry> entries;
    EXPECT_FALSE(ReadPayloadTrailer(file.data(), file.size(), &imageSize, &entries)) << d.what;
  }
}

}  // namespace
