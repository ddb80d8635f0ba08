#include "reporting/report_frame.h"

#include <cstring>

#include "driver/startup.h"
#include "reporting/machine_id.h"
#include "reporting/report_services.h"

namespace {

void AppendBytes(std::vector<std::uint8_t>& frame, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  frame.insert(frame.end(), p, p + length);
}

void AppendU32(std::vector<std::uint8_t>& frame, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> BuildReportFrame(std::uint32_t kind, const void* payload,
                                           std::uint32_t payloadLength) {
  // A failed draw still leaves 8 bytes; zeros are as good as anything the
  // receiver could tell apart, and the report matters more than its nonce.
  std::uint8_t nonce[8] = {};
  DrawCryptoRandom(nonce, sizeof nonce);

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
