// Checks a received report frame and turns it into one line of JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kMinimumFrameBytes = 98;  // empty project name, empty payload
// The project name is held in 256-byte text with its zero byte: at most 255 bytes.
constexpr std::uint32_t kMaximumProjectNameBytes = 255;
constexpr std::uint32_t kStatisticsBytes = 224;        // the statistics payload
constexpr std::uint32_t kStatisticsLengthField = 216;  // what its first field says
// The longest name with the statistics record, the largest payload a report has.
constexpr std::uint32_t kLargestFrameBytes = kMinimumFrameBytes + kMaximumProjectNameBytes + kStatisticsBytes;

// The frame length field when the first 8 bytes hold the magic "QMR\0"; 0 otherwise.
std::uint32_t FrameLengthFromHeader(const std::uint8_t* header);

// Empty when the frame is one the program sends: magic, length, tag, fixed value 1,
// kind 1 to 3, the project name (at most 255 bytes) and the payload with their zero
// bytes, and the payload its kind has (none for a start report, the 224-byte
// statistics record with its length field 216, the outcome text); otherwise why not.
std::string FrameFault(const std::vector<std::uint8_t>& frame);

// The five values of an outcome text: decimal integers without sign, leading zero or
// blank, each below 2^31, separated by single blanks, nothing else. False otherwise.
bool ParseOutcomeText(const std::uint8_t* text, std::size_t length, long values[5]);

struct ReceivedFrom {
  std::string listen;  // ADDR:PORT the report came in on
  std::string peer;    // ADDR:PORT of the sender
  bool answered;       // whether "." is sent back: the line is written first, so it says what follows
  double time;         // seconds since 1970
};

// One JSON object without a line end: where the report came from, its header
// fields and its payload decoded by kind. Only for frames without a fault.
std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from);
