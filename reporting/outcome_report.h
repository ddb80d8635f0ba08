// The outcome report: five numbers that sum up how far the user got.
#pragma once
#include <cstddef>

// "%d %d %d %d %d" of outcomeDownloadSeen, outcomePayloadSeen, outcomePercent,
// outcomeCompleted, outcomeInstallLaunched; returns the text's length.
int FormatOutcomeText(char* buffer, std::size_t size);
