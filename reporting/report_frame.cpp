#include "reporting/report_frame.h"

#include <cstring>

#include "reporting/machine_id.h"
#include "platform/clock.h"
#include "reporting/report_services.h"

std::uint8_t torrentId[32];
std::string reportProjectName;

namespace {

std::uint64_t fallbackNonceCounter;

}  // namespace

void FallbackNonce(std::uint8_t nonce[8]) {
  // splitmix64 over a counter seeded with the time and the process id: frames
  // still tell themselves apart, here and across processes.
  if (fallbackNonceCounter == 0)
    fallbackNonceCounter = (static_cast<std::uint64_t>(CurrentTime()) << 20) ^ CurrentProcessId();
  std::uint64_t z = (fallbackNonceCounter += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(z >> (8 * i));
}

std::vector<std::uint8_t> BuildReportFrame(std::uint32_t kind, const void* payload,
                                           std::uint32_t payloadLength) {
  // A failed draw must not give every frame the same nonce: the report still goes
  // out, with nonce bytes of our own.
  ReportFrameHeader header{};
  if (!DrawCryptoRandom(header.nonce, sizeof header.nonce)) FallbackNonce(header.nonce);
  GetMachineId(header.machineId);
  std::memcpy(header.torrentId, torrentId, sizeof header.torrentId);
  header.locale = UserDefaultLcid();
  header.kind = kind;
  header.projectName = reportProjectName.c_str();
  return LayOutReportFrame(header, payload, payloadLength);
}
