// Usage reports: one frame per report, delivered to the report servers.
#pragma once
#include <cstdint>

enum class ReportKind : std::uint32_t { Start = 1, Outcome = 2, Statistics = 3 };

// Builds the frame on the calling thread (the payload is copied before it returns),
// then delivers it on a thread of its own, or on the calling thread when wait is set.
void SendReport(ReportKind kind, bool wait, const void* payload, std::uint32_t payloadLength);
