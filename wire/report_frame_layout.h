// The report frame: a fixed header that says which machine, torrent, project and
// kind of report it is, then the project name and the payload, each with a zero
// byte after it. Every integer is 32-bit little-endian; the frame has no padding
// and no checksum. The program writes it, the collector reads it, and the tests,
// the loads and the protocol's document take the layout from here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class ReportKind : std::uint32_t { Start = 1, Outcome = 2, Statistics = 3 };
// "start", "outcome", "statistics"; "unknown" for any other value.
const char* ReportKindName(std::uint32_t kind);

inline constexpr char kFrameMagic[4] = {'Q', 'M', 'R', '\0'};
inline constexpr char kFrameTag[4] = {'K', 'V', 'T', '\0'};
inline constexpr std::uint32_t kFrameFixedValue = 1;

// Where each header field starts, and the width of those that are not 4 bytes.
inline constexpr std::size_t kFrameMagicAt = 0;
inline constexpr std::size_t kFrameLengthAt = 4;
inline constexpr std::size_t kFrameNonceAt = 8;
inline constexpr std::size_t kFrameNonceBytes = 8;
inline constexpr std::size_t kFrameTagAt = 16;
inline constexpr std::size_t kFrameMachineIdAt = 20;
inline constexpr std::size_t kFrameMachineIdBytes = 32;
inline constexpr std::size_t kFrameTorrentIdAt = 52;
inline constexpr std::size_t kFrameTorrentIdBytes = 32;
inline constexpr std::size_t kFrameLocaleAt = 84;
inline constexpr std::size_t kFrameFixedValueAt = 88;
inline constexpr std::size_t kFrameKindAt = 92;
inline constexpr std::size_t kFrameProjectNameAt = 96;  // the name, its zero byte, then the payload
// The magic and the frame length, which tell a reader how much is to come.
inline constexpr std::size_t kFramePrefixBytes = 8;

// A frame's bytes beyond its name and payload: the header and the two zero bytes.
inline constexpr std::uint32_t kFrameOverheadBytes = kFrameProjectNameAt + 2;
// The project name is held in 256-byte text with its zero byte: at most 255 bytes.
inline constexpr std::uint32_t kMaximumProjectNameBytes = 255;
// The statistics payload: its 8-byte head and a record of 216 bytes.
inline constexpr std::uint32_t kStatisticsPayloadBytes = 224;
inline constexpr std::uint32_t kStatisticsRecordBytes = 216;
// The longest name with the statistics record, the largest payload a report has.
inline constexpr std::uint32_t kLargestFrameBytes =
    kFrameOverheadBytes + kMaximumProjectNameBytes + kStatisticsPayloadBytes;

// The frame's size for a project name of N bytes and a payload of P bytes.
constexpr std::uint32_t ReportFrameLength(std::uint32_t nameLength, std::uint32_t payloadLength) {
  return kFrameOverheadBytes + nameLength + payloadLength;
}

// One field of the fixed header (the name and the payload follow it at
// kFrameProjectNameAt), for the tools and the document that show the layout.
struct FrameHeaderField {
  const char* name;
  std::size_t offset;
  std::size_t width;
  const char* content;
};
extern const FrameHeaderField kFrameHeaderFields[];
extern const std::size_t kFrameHeaderFieldCount;

// What a frame says besides its payload.
struct ReportFrameHeader {
  std::uint8_t nonce[kFrameNonceBytes];
  std::uint8_t machineId[kFrameMachineIdBytes];
  std::uint8_t torrentId[kFrameTorrentIdBytes];
  std::uint32_t locale;  // a Windows LCID
  std::uint32_t kind;
  const char* projectName;  // text without zero bytes
};

// The whole frame: the header, the name and its zero byte, the payload's bytes
// (copied; zero bytes in it are carried) and a zero byte.
std::vector<std::uint8_t> LayOutReportFrame(const ReportFrameHeader& header, const void* payload,
                                            std::uint32_t payloadLength);
