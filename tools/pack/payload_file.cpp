/*
 * Checks a payload and puts it into a copy of an executable, choosing the method by the file's
 * leading bytes: a trailer after an ELF image, or resources inside a PE file. Packing does not
 * repeat the payload checks, so a caller runs CheckPayload first, after any code page conversion,
 * because the limits count the bytes as stored. In both steps an empty reason means success or no
 * complaint.
 */
#include "tools/pack/payload_file.h"

#include <algorithm>
#include <cstring>

#include "driver/torrent_metadata.h"
#include "platform/payload_trailer.h"
#include "tools/pe/pe_resources.h"

namespace {

std::string CheckText(const char* what, const std::vector<std::uint8_t>& text, std::size_t maxSize) {
  if (text.size() < 2 || text.size() > maxSize)
    return std::string(what) + " must be 2 to " + std::to_string(maxSize) + " bytes (got " +
           std::to_string(text.size()) + ")";
  if (std::find(text.begin(), text.end(), 0) != text.end())
    return std::string(what) + " must not contain a NUL byte";
  return {};
}

bool IsElf(const std::vector<std::uint8_t>& file) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  return file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0;
}

}  // namespace

bool IsPe(const std::vector<std::uint8_t>& file) {
  return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

std::string CheckPayload(const PackRequest& request) {
  // Skips the size, NUL and torrent checks alike.
  if (request.unchecked) return {};
  std::string reason = CheckText("project name", request.projectName, 255);
  if (reason.empty() && request.hasInstaller)
    reason = CheckText("installer name", request.installerName, 254);
  if (!reason.empty()) return reason;
  if (request.torrent.size() < 2) return "torrent must hold at least 2 bytes";
  if (!ParseTorrentMetadata(request.torrent.data(), static_cast<std::uint32_t>(request.torrent.size())))
    return "torrent is not a valid torrent file with at least one file";
  return {};
}

bool PackExecutable(const std::vector<std::uint8_t>& input, const PackRequest& request,
                    std::vector<std::uint8_t>* output, std::string* error) {
  std::vector<PayloadItem> items{{"PROJECTNAME", request.projectName}};
  // Without an installer name the entry is left out altogether, not stored empty.
  if (request.hasInstaller) items.push_back({"INSTALLERNAME", request.installerName});
  items.push_back({"TORRENT", request.torrent});

  if (IsElf(input)) {
    std::uint64_t imageSize = 0;
    std::vector<TrailerEntry> old;
    if (!ReadPayloadTrailer(input.data(), input.size(), &imageSize, &old)) {
      *error = "input carries a damaged payload";
      return false;
    }
    // Keeps just the first imageSize bytes, so an earlier payload behind them is replaced and
    // packing a packed file does not stack trailers.
    output->assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(imageSize));
    std::vector<std::uint8_t> trailer = BuildPayloadTrailer(imageSize, items);
    output->insert(output->end(), trailer.begin(), trailer.end());
    return true;
  }
  if (IsPe(input)) {
    // On Windows the payload is three DATA resources of the executable.
    PayloadItems pe{request.projectName, request.hasInstaller, request.installerName, request.torrent};
    // hasInstaller travels along so that a missing installer name can be told from an empty one.
    return PlacePayloadInPe(input, pe, output, error);
  }
  *error = "input is not an executable";
  return false;
}
