// A received report frame as one line of JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReceivedFrom {
  std::string listen;  // ADDR:PORT the report came in on
  std::string peer;    // ADDR:PORT of the sender
  bool answered;       // whether "." is sent back: the line is written first, so it says what follows
  double time;         // seconds since 1970
};

// One JSON object without a line end: where the report came from, its header
// fields and its payload decoded by kind. Only for frames without a fault.
std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from);
