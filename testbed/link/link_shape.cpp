/*
 * Turns the text form of a link's settings into numbers and back into one line for reports.
 * ParseLinkShape splits the text at commas and has ReadNumber scale each value by its setting's
 * unit table. A queue size of zero stays stored as such, and QueueBytesOf derives the real size
 * whenever it is asked.
 */
#include "testbed/link/link_shape.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// A number followed by one of the given unit names; each unit has its factor.
struct Unit {
  const char* name;
  double factor;
};

bool ReadNumber(const std::string& text, const Unit* units, size_t count, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  double number = std::strtod(begin, &end);
  if (end == begin || number < 0) return false;
  std::string unit(end);
  for (size_t i = 0; i < count; ++i) {
    // The whole rest of the text must equal a unit name, case included; without a match, out keeps
    // its old value.
    if (unit == units[i].name) {
      out = number * units[i].factor;
      return true;
    }
  }
  return false;
}

const Unit kTimeUnits[] = {{"ms", 1}, {"us", 0.001}, {"s", 1000}};
const Unit kRateUnits[] = {{"bit", 1}, {"kbit", 1e3}, {"mbit", 1e6}, {"gbit", 1e9}};
// A bare number is already a probability: "0.1%" gives 0.001, but "0.1" gives 0.1.
const Unit kLossUnits[] = {{"%", 0.01}, {"", 1}};
const Unit kSizeUnits[] = {{"", 1}, {"b", 1}, {"k", 1024}, {"m", 1024 * 1024}};

}  // namespace

std::optional<std::string> ParseLinkShape(const std::string& text, LinkShape& shape) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    size_t equals = item.find('=');
    if (equals == std::string::npos) return "expected NAME=VALUE, got \"" + item + "\"";
    std::string name = item.substr(0, equals);
    std::string value = item.substr(equals + 1);
    bool read = false;
    double number = 0;
    if (name == "delay") {
      read = ReadNumber(value, kTimeUnits, 3, shape.delay_ms);
    } else if (name == "jitter") {
      read = ReadNumber(value, kTimeUnits, 3, shape.jitter_ms);
    } else if (name == "rate") {
      read = ReadNumber(value, kRateUnits, 4, shape.rate_bps);
    } else if (name == "loss") {
      read = ReadNumber(value, kLossUnits, 2, shape.loss) && shape.loss <= 1;
    } else if (name == "queue") {
      read = ReadNumber(value, kSizeUnits, 4, number) && number >= 1500;
      shape.queue_bytes = static_cast<uint64_t>(number);
    } else {
      return "unknown setting \"" + name + "\" (delay, jitter, rate, loss, queue)";
    }
    // Settings read before the failing one stay written in shape.
    if (!read) return "cannot read " + name + "=\"" + value + "\"";
  }
  // Checked after the loop, so jitter may be named before delay, and values kept from an earlier
  // call count too.
  if (shape.jitter_ms > shape.delay_ms) return "jitter larger than the delay";
  return std::nullopt;
}

uint64_t QueueBytesOf(const LinkShape& shape) {
  if (shape.queue_bytes != 0) return shape.queue_bytes;
  // Bits to bytes, then a tenth of a second: 20 Mbit/s gives 250000 bytes, while an unlimited rate
  // gives 0 and so takes the minimum.
  uint64_t hundred_ms = static_cast<uint64_t>(shape.rate_bps / 8 / 10);
  return hundred_ms > 65536 ? hundred_ms : 65536;
}

std::string DescribeLinkShape(const LinkShape& shape) {
  char rate[32] = "unlimited";
  if (shape.rate_bps > 0) std::snprintf(rate, sizeof rate, "%.3fmbit", shape.rate_bps / 1e6);
  char text[200];
  std::snprintf(text, sizeof text, "delay=%.3fms jitter=%.3fms rate=%s loss=%.4f%% queue=%llu", shape.delay_ms,
                shape.jitter_ms, rate, shape.loss * 100, static_cast<unsigned long long>(QueueBytesOf(shape)));
  return text;
}
