// Whether a received frame is one the program sends, before anything of it is
// decoded or kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/report_frame_layout.h"

inline constexpr std::uint32_t kMinimumFrameBytes = kFrameOverheadBytes;  // empty name, empty payload

// The frame length field when the first kFramePrefixBytes hold the magic "QMR\0"; 0 otherwise.
std::uint32_t FrameLengthFromHeader(const std::uint8_t* header);

// Empty when the frame is one the program sends: magic, length, tag, fixed value 1,
// kind 1 to 3, the project name (at most 255 bytes) and the payload with their zero
// bytes, and the payload its kind has (none for a start report, the 224-byte
// statistics record with its length field 216, the outcome text); otherwise why not.
std::string FrameFault(const std::vector<std::uint8_t>& frame);

// A byte count beyond 1 PiB (2^50) is no download's: a report claiming one, or a
// negative one, is refused, so that sums over many reports stay far from overflow.
inline constexpr std::int64_t kMostPlausibleBytes = std::int64_t{1} << 50;
// The first 64-bit field of a statistics payload (kStatisticsPayloadBytes) that is
// not a plausible byte count, named with its value; empty when all are.
std::string ImplausibleByteCount(const std::uint8_t* payload);
