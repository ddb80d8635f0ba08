/*
 * Replaces the system time with a variable, so tests move time by assignment.
 */
#include "tests/support/fake_clock.h"

#include <ctime>

#include "platform/clock.h"

std::int64_t fakeNow = 1700000000;

std::int64_t CurrentTime() { return fakeNow; }

double ElapsedSeconds(std::int64_t later, std::int64_t earlier) {
  return std::difftime(static_cast<std::time_t>(later), static_cast<std::time_t>(earlier));
}
