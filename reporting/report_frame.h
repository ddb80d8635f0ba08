// The binary frame that carries one usage report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What every report says of the run, filled once at start-up.
extern std::uint8_t torrentId[32];     // info-hash, then 12 zero bytes
extern std::string reportProjectName;  // copy of projectName

// "QMR\0", the frame length (counting magic and itself), 8 nonce bytes, "KVT\0",
// the machine id, torrentId, the locale, 1, the kind, reportProjectName + NUL,
// then the payload + NUL. Integers are 32-bit little-endian. The payload is copied.
std::vector<std::uint8_t> BuildReportFrame(std::uint32_t kind, const void* payload,
                                           std::uint32_t payloadLength);

// Nonce bytes for when the cryptographic source gives nothing (a user without a
// default key container, for one): different for every frame of the process, though
// not unpredictable.
void FallbackNonce(std::uint8_t nonce[8]);

// The frame's size for a project name of N bytes and a payload of P bytes.
constexpr std::uint32_t ReportFrameLength(std::uint32_t nameLength, std::uint32_t payloadLength) {
  return 98 + nameLength + payloadLength;
}
