// Checks a received report frame and turns it into one line of JSON.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kMinimumFrameBytes = 98;  // empty project name, empty payload

// The frame length field when the first 8 bytes hold the magic "QMR\0"; 0 otherwise.
std::uint32_t FrameLengthFromHeader(const std::uint8_t* header);

// Empty when the frame is well formed (magic, length, tag, the project name's and
// the payload's terminating zero bytes); otherwise why it is not.
std::string FrameFault(const std::vector<std::uint8_t>& frame);

struct ReceivedFrom {
  std::string listen;  // ADDR:PORT the report came in on
  std::string peer;    // ADDR:PORT of the sender
  bool answered;       // whether "." was sent back
  double time;         // seconds since 1970
};

// One JSON object without a line end: where the report came from, its header
// fields and its payload decoded by kind. Only for frames without a fault.
std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from);
