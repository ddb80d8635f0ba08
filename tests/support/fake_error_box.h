// An error box that records what it would show. Link zendrel_fake_error_box
// instead of zendrel_error_box.
#pragma once
#include <string>
#include <vector>

// "CAPTION: TEXT" of every error box, in call order.
extern std::vector<std::string> errorBoxes;
