// The 32-byte machine identifier that every report carries, kept as 64 hex
// characters in the current user's store (registry value machineid).
#pragma once
#include <cstdint>

extern char machineIdText[256];          // empty until the first GetMachineId
extern std::uint8_t machineIdBytes[32];  // "???" and 29 zero bytes until then

// Loads or makes the identifier on the first call; copies its 32 bytes to
// destination when one is given. Returns machineIdText.
char* GetMachineId(std::uint8_t* destination);

// The stored text, or empty text when nothing usable is stored.
char* ReadStoredMachineId(char* buffer);

// 1 with a new identifier's text in buffer (at least 65 bytes), 0 when the
// random source gave nothing (buffer unchanged).
int GenerateMachineIdText(char* buffer);

// 64 upper-case hex digits and a NUL; returns 64.
int FormatMachineIdHex(char* buffer, const std::uint8_t bytes[32]);

// Parses hex text into machineIdBytes; the number of whole bytes written, or -1
// when the text is refused (too long, or a character that is not a hex digit).
int ParseMachineIdHex(std::uint32_t length, const char* text);

// The bytes the C library's generator makes when no cryptographic source works:
// srand(time * pid mod 2^32), then the low 8 bits of 32 rand() calls.
void MakeFallbackMachineIdBytes(std::int64_t now, std::uint32_t processId, std::uint8_t bytes[32]);
