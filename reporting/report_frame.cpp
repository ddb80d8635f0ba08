#include "reporting/report_frame.h"

#include <cstring>

#include "reporting/machine_id.h"
#include "platform/clock.h"
#include "reporting/report_services.h"

std::uint8_t torrentId[32];
std::string reportProjectName;

namespace {

std::uint64_t fallbackNonceCounter;

void AppendBytes(std::vector<std::uint8_t>& frame, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  frame.insert(frame.end(), p, p + length);
}

void AppendU32(std::vector<std::uint8_t>& frame, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(value >> shift));
}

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
  std::uint8_t nonce[8] = {};
  if (!DrawCryptoRandom(nonce, sizeof nonce)) FallbackNonce(nonce);

  std::uint8_t machineId[32];
  GetMachineId(machineId);

  std::vector<std::uint8_t> body;
  AppendBytes(body, nonce, sizeof nonce);
  AppendBytes(body, "KVT", 4);
  AppendBytes(body, machineId, sizeof machineId);
  AppendBytes(body, torrentId, sizeof torrentId);
  AppendU32(body, UserDefaultLcid());
  AppendU32(body, 1);
  AppendU32(body, kind);
  AppendBytes(body, reportProjectName.c_str(), std::strlen(reportProjectName.c_str()) + 1);
  if (payloadLength > 0) AppendBytes(body, payload, payloadLength);
  body.push_back(0);

  std::vector<std::uint8_t> frame;
  frame.reserve(body.size() + 8);
  AppendBytes(frame, "QMR", 4);
  AppendU32(frame, static_cast<std::uint32_t>(body.size() + 8));
  AppendBytes(frame, body.data(), body.size());
  return frame;
}
