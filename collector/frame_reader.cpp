#include "collector/frame_reader.h"

#include <algorithm>

#include "collector/frame_check.h"

namespace {

constexpr std::size_t kHeaderBytes = kFramePrefixBytes;  // magic and frame length

// Room for `more` bytes, growing by doubling but never beyond the frame's length, so
// that a connection holds at most about twice what it has sent and never more than
// one frame.
void MakeRoom(FrameInProgress* frame, std::size_t more) {
  std::vector<std::uint8_t>& bytes = frame->bytes;
  std::size_t needed = bytes.size() + more;
  if (needed <= bytes.capacity()) return;
  std::size_t limit = frame->expected ? frame->expected : kHeaderBytes;
  bytes.reserve(std::min(limit, std::max(needed, 2 * bytes.capacity())));
}

}  // namespace

FrameStep TakeFrameBytes(FrameInProgress* frame, const std::uint8_t* data, std::size_t n, std::uint32_t maxBytes,
                         std::size_t* used, std::string* why) {
  *used = 0;
  while (*used < n) {
    std::size_t want = (frame->expected ? frame->expected : kHeaderBytes) - frame->bytes.size();
    std::size_t part = std::min(want, n - *used);
    MakeRoom(frame, part);
    frame->bytes.insert(frame->bytes.end(), data + *used, data + *used + part);
    *used += part;
    if (frame->expected == 0 && frame->bytes.size() == kHeaderBytes) {
      std::uint32_t length = FrameLengthFromHeader(frame->bytes.data());
      if (length == 0) {
        *why = "no QMR magic";
        return FrameStep::Refused;
      }
      if (length < kMinimumFrameBytes || length > maxBytes) {
        *why = "frame length " + std::to_string(length) + " out of bounds";
        return FrameStep::Refused;
      }
      frame->expected = length;
    }
    if (frame->expected != 0 && frame->bytes.size() == frame->expected) return FrameStep::Complete;
  }
  return FrameStep::NeedMore;
}
