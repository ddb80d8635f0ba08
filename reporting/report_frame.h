// The binary frame that carries one usage report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wire/report_frame_layout.h"

// What every report says of the run, filled once at start-up.
extern std::uint8_t torrentId[32];     // info-hash, then 12 zero bytes
extern std::string reportProjectName;  // copy of projectName

// The frame (wire/report_frame_layout.h) of this run: a fresh nonce, the machine id,
// torrentId, the user's locale and reportProjectName around the payload, which is
// copied.
std::vector<std::uint8_t> BuildReportFrame(std::uint32_t kind, const void* payload,
                                           std::uint32_t payloadLength);

// Nonce bytes for when the cryptographic source gives nothing (a user without a
// default key container, for one): different for every frame of the process, though
// not unpredictable.
void FallbackNonce(std::uint8_t nonce[8]);
