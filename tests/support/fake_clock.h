// A clock the test drives. Link fake_clock.cpp instead of the real clock.
#pragma once
#include <cstdint>

extern std::int64_t fakeNow;  // what CurrentTime returns
