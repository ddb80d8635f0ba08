// Gathering one report frame from a connection's bytes as they arrive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FrameInProgress {
  std::vector<std::uint8_t> bytes;
  std::uint32_t expected = 0;  // the frame length once the first 8 bytes are in, else 0
};

enum class FrameStep { NeedMore, Complete, Refused };

// Takes the next n bytes of the connection, never past the end of the frame; *used
// tells how many were taken. The buffer holds only bytes that have arrived: the
// length that the header claims is checked against maxBytes, never reserved.
// Refused (with the reason in *why) when the header is not a frame's or its length
// lies outside kMinimumFrameBytes..maxBytes.
FrameStep TakeFrameBytes(FrameInProgress* frame, const std::uint8_t* data, std::size_t n, std::uint32_t maxBytes,
                         std::size_t* used, std::string* why);
