// A window that records every operation the progress logic makes, and a launch
// that records the path and answers as the test says. Link zendrel_fake_window
// instead of zendrel_window_ops.
#pragma once
#include <string>
#include <vector>

// "title TEXT", "button TEXT", "bar N", "repaint", "close", "launch PATH", in call order.
extern std::vector<std::string> windowCalls;
// "taskbar N normal|paused|error|done", "flash", in call order: apart from windowCalls,
// since every tick sets the taskbar.
extern std::vector<std::string> taskbarCalls;
// "awake" and "asleep" for each KeepSystemAwake(true|false), in call order.
extern std::vector<std::string> awakeCalls;
// What the launch answers (true unless a test says otherwise).
extern bool launchSucceeds;
