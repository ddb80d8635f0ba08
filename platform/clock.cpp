/*
 * Thin wrappers over time() and difftime() that convert between time_t and 64-bit seconds.
 */
#include "platform/clock.h"

#include <ctime>

std::int64_t CurrentTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

double ElapsedSeconds(std::int64_t later, std::int64_t earlier) {
  return std::difftime(static_cast<std::time_t>(later), static_cast<std::time_t>(earlier));
}
