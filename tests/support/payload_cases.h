// The embedded payload cases both platforms' tests run: each item's size limits,
// an inner NUL, unusable torrents, and the order of the checks.
#pragma once
#include <cstddef>
#include <string>

enum class Shown { Nothing, ProjectMessage, TorrentMessage };

struct PayloadCase {
  const char* what;
  std::string name;       // kAbsent leaves PROJECTNAME out
  std::string installer;  // kAbsent leaves INSTALLERNAME out
  std::string torrent;    // kValid is a real torrent, kAbsent leaves TORRENT out
  Shown shown;
  std::string expectedProjectName;
  std::string expectedInstallerName;
};

inline const std::string kAbsent = "<absent>";
inline const std::string kValid = "<valid>";

inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

inline const PayloadCase kPayloadCases[] = {
    {"name of 2 bytes", "Ab", kAbsent, kValid, Shown::Nothing, "Ab", ""},
    {"name of 255 bytes", Repeat('N', 255), kAbsent, kValid, Shown::Nothing, Repeat('N', 255), ""},
    {"name of 1 byte", "A", kAbsent, kValid, Shown::ProjectMessage, "", ""},
    {"name of 256 bytes", Repeat('N', 256), kAbsent, kValid, Shown::ProjectMessage, "", ""},
    {"name with a NUL inside", std::string("De\0mo", 5), kAbsent, kValid, Shown::Nothing, "De", ""},
    {"installer of 254 bytes", "Demo", Repeat('i', 254), kValid, Shown::Nothing, "Demo", Repeat('i', 254)},
    {"installer of 255 bytes", "Demo", Repeat('i', 255), kValid, Shown::Nothing, "Demo", ""},
    {"installer of 1 byte", "Demo", "i", kValid, Shown::Nothing, "Demo", ""},
    {"installer path", "Demo", "Demo\\setup.exe", kValid, Shown::Nothing, "Demo", "Demo\\setup.exe"},
    {"torrent of 1 byte", "Demo", kAbsent, "d", Shown::TorrentMessage, "Demo", ""},
    {"torrent of 100 garbage bytes", "Demo", kAbsent, Repeat('\x9c', 100), Shown::TorrentMessage, "Demo", ""},
    {"torrent without files", "Demo", kAbsent,
     "d4:infod5:filesle4:name4:Demo12:piece lengthi16384e6:pieces0:ee", Shown::TorrentMessage, "Demo", ""},
    {"torrent absent", "Demo", kAbsent, kAbsent, Shown::TorrentMessage, "Demo", ""},
    {"name and torrent absent", kAbsent, kAbsent, kAbsent, Shown::ProjectMessage, "", ""},
};
