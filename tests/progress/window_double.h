// Stand-ins for what the progress logic calls outside the driver: a window that
// records every operation, and a statistics report that records its force flag.
#pragma once
#include <string>
#include <vector>

// "title TEXT", "button TEXT", "bar N", "repaint", "close", "launch PATH", in call order.
extern std::vector<std::string> windowCalls;
// The force flag of every statistics report asked for, in call order.
extern std::vector<bool> statisticsReports;
// What the launch answers (true unless a test says otherwise).
extern bool launchSucceeds;
