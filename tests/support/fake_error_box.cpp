/*
 * Collects error boxes as text, so no test waits for a click.
 */
#include "tests/support/fake_error_box.h"

#include "platform/error_box.h"

std::vector<std::string> errorBoxes;

void ShowErrorBox(const char* caption, const char* text) { errorBoxes.push_back(std::string(caption) + ": " + text); }
