// The collector's frame reader and decoder on any bytes, arriving in pieces: the
// reader never holds more than the frame, and every frame it accepts becomes one
// line of valid JSON.
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "collector/frame_check.h"
#include "collector/frame_reader.h"
#include "collector/report_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = data[0] % 64 + 1;  // how the bytes arrive
  ++data;
  --size;

  FrameInProgress frame;
  FrameStep step = FrameStep::NeedMore;
  std::string why;
  for (std::size_t at = 0; at < size && step == FrameStep::NeedMore;) {
    std::size_t n = size - at < piece ? size - at : piece;
    std::size_t used = 0;
    step = TakeFrameBytes(&frame, data + at, n, kLargestFrameBytes, &used, &why);
    if (used > n || frame.bytes.size() > kLargestFrameBytes) std::abort();
    at += used;
  }
  if (step != FrameStep::Complete) return 0;
  if (!FrameFault(frame.bytes).empty()) return 0;

  std::string line = ReportJson(frame.bytes, {"127.0.0.1:7454", "127.0.0.2:50000", true, 1.5});
  if (line.find('\n') != std::string::npos) std::abort();
  nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_discarded() || !report.is_object() || report["frameLength"] != frame.bytes.size()) std::abort();
  return 0;
}
