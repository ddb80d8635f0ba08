/*
 * Keeps one machine identifier for the process as text and as bytes. The first GetMachineId call
 * tries the stored text, then the cryptographic source, then the C library's generator, and stores
 * whatever it had to make. The text is then parsed into the byte array, so later calls only copy.
 * The globals are filled without a lock.
 */
#include "reporting/machine_id.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "reporting/registry.h"
#include "reporting/report_services.h"

char machineIdText[256];
std::uint8_t machineIdBytes[32] = {'?', '?', '?'};

namespace {

const char kMachineIdKeyFormat[] = "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\%s";
const char kMachineIdKeyName[] = "Core";
const char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// On a first run the key does not exist yet; the open then only remembers the path, and
// WriteMachineIdValue creates the key from it.
void StoreMachineId(const char* text) {
  RegistryKey* key = NewRegistryKey();
  OpenRegistryKey(key, kMachineIdKeyFormat, kMachineIdKeyName);
  WriteMachineIdValue(key, text);
  FreeRegistryKey(key);
}

}  // namespace

char* GetMachineId(std::uint8_t* destination) {
  // The text doubles as the flag for work already done: once it is non-empty, the store is not
  // read again.
  if (machineIdText[0] == '\0') {
    ReadStoredMachineId(machineIdText);
    if (machineIdText[0] == '\0') {
      if (!GenerateMachineIdText(machineIdText)) {
        std::uint8_t bytes[32];
        MakeFallbackMachineIdBytes(CurrentTime(), CurrentProcessId(), bytes);
        FormatMachineIdHex(machineIdText, bytes);
      }
      // A failed write leaves this identifier to this process alone; the next
      // run makes another.
      StoreMachineId(machineIdText);
    }
    ParseMachineIdHex(static_cast<std::uint32_t>(std::strlen(machineIdText)), machineIdText);
  }
  if (destination) std::memcpy(destination, machineIdBytes, sizeof machineIdBytes);
  return machineIdText;
}

// The buffer must hold 256 bytes, the size ReadMachineIdValue lets the store fill, not just the 65
// a new identifier takes.
char* ReadStoredMachineId(char* buffer) {
  RegistryKey* key = NewRegistryKey();
  OpenRegistryKey(key, kMachineIdKeyFormat, kMachineIdKeyName);
  buffer[0] = '\0';
  ReadMachineIdValue(key, buffer);
  FreeRegistryKey(key);
  return buffer;
}

int GenerateMachineIdText(char* buffer) {
  std::uint8_t bytes[32];
  if (!DrawCryptoRandom(bytes, sizeof bytes)) return 0;
  FormatMachineIdHex(buffer, bytes);
  return 1;
}

int FormatMachineIdHex(char* buffer, const std::uint8_t bytes[32]) {
  for (int i = 0; i < 32; ++i) {
    // High half first: 0x3F becomes '3' at 2*i and 'F' at 2*i + 1.
    buffer[2 * i] = kHexDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  buffer[64] = '\0';
  return 64;
}

int ParseMachineIdHex(std::uint32_t length, const char* text) {
  if (length > 64) return -1;
  for (std::uint32_t j = 0; j < length; ++j) {
    int value = HexDigitValue(text[j]);
    if (value < 0) return -1;  // the bytes completed so far stay written
    // An even position sets the whole byte, clearing its old low half; the odd one fills that in.
    // "3F" gives 0x30, then 0x3F.
    if (j % 2 == 0)
      machineIdBytes[j / 2] = static_cast<std::uint8_t>(value << 4);
    else
      machineIdBytes[j / 2] = static_cast<std::uint8_t>(machineIdBytes[j / 2] | value);
  }
  // An odd last digit is written but not counted: five digits return 2, though the third byte has
  // changed.
  return static_cast<int>(length / 2);
}

void MakeFallbackMachineIdBytes(std::int64_t now, std::uint32_t processId, std::uint8_t bytes[32]) {
  std::uint32_t seed = static_cast<std::uint32_t>(now) * processId;
  // This restarts the rand() sequence for the whole process, not just for this function.
  std::srand(seed);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(std::rand() & 0xFF);
}
