// The wall clock in whole seconds, as the C library's time() gives it. Kept behind
// this seam so that time-based policy can be tested with a clock the test drives.
#pragma once
#include <cstdint>

// Seconds since 1970-01-01 00:00 UTC.
std::int64_t CurrentTime();

// later - earlier in seconds, as difftime() gives it.
double ElapsedSeconds(std::int64_t later, std::int64_t earlier);
