// A throw-away Windows program that proves the toolchain: it links the cached
// static libtorrent, starts a session listening on loopback only, parses a torrent
// from memory and reads the DATA resources placed into it after linking.
//
//   smoke.exe [OUTDIR]
//
// Prints one line per finding; with OUTDIR it also writes them to OUTDIR\smoke.log
// and each DATA entry it finds to OUTDIR\<NAME>.bin, so a test can compare the
// bytes. Exit code 0 on success.
#include <windows.h>

#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// A single-file torrent whose info-hash is known; the piece hash is spliced in as
// raw bytes.
std::string BuiltInTorrent() {
  const unsigned char pieceHash[20] = {0x2f, 0xda, 0x84, 0x77, 0x46, 0x61, 0x3d, 0x16, 0x3e, 0xd5,
                                       0xfc, 0x5d, 0x1c, 0x38, 0xb9, 0x6d, 0x39, 0xfc, 0x96, 0xb3};
  return std::string("d8:announce27:http://127.0.0.1:1/announce4:infod6:lengthi12e4:name9:smoke.txt"
                     "12:piece lengthi16384e6:pieces20:") +
         std::string(reinterpret_cast<const char*>(pieceHash), sizeof pieceHash) + "ee";
}
const char builtInInfoHash[] = "51c05cde8ee3a83d18f338811258da94caef6691";

std::string Hex(const char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[(data[i] >> 4) & 0xf];
    text += digits[data[i] & 0xf];
  }
  return text;
}

// The bytes of DATA resource `name`, or false when there is none.
bool ReadData(const char* name, std::string* bytes) {
  HRSRC found = FindResourceA(nullptr, name, "DATA");
  if (!found) return false;
  DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  bytes->assign(static_cast<const char*>(data), size);
  return true;
}

std::string logPath;

// One line to stdout and, with an output folder, to its log: Wine does not always
// connect a GUI program's stdout to anything.
void Say(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (logPath.empty()) return;
  if (FILE* f = std::fopen(logPath.c_str(), "ab")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

bool SaveBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The resources that the downloader's own code loads, reachable the same way.
int CheckShellResources() {
  int failures = 0;
  HBITMAP bitmap = LoadBitmapA(GetModuleHandleA(nullptr), "BACKGROUND");
  BITMAP info{};
  if (!bitmap || !GetObjectA(bitmap, sizeof info, &info) || info.bmWidth != 351 || info.bmHeight != 137) {
    Say("FAIL BACKGROUND bitmap\n");
    ++failures;
  }
  if (!LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1))) {
    Say("FAIL icon 1\n");
    ++failures;
  }
  HRSRC dialog = FindResourceA(nullptr, MAKEINTRESOURCEA(103), MAKEINTRESOURCEA(5));
  if (!dialog || SizeofResource(nullptr, dialog) != 212) {
    Say("FAIL dialog 103\n");
    ++failures;
  }
  if (!FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
    Say("FAIL manifest\n");
    ++failures;
  }
  Say("shell resources %s\n", failures ? "incomplete" : "present");
  return failures;
}

int Run(const std::string& outDir) {
  int failures = CheckShellResources();

  // Loopback only: nothing of this test may leave the machine.
  lt::settings_pack settings;
  settings.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  settings.set_bool(lt::settings_pack::enable_dht, false);
  settings.set_bool(lt::settings_pack::enable_lsd, false);
  settings.set_bool(lt::settings_pack::enable_upnp, false);
  settings.set_bool(lt::settings_pack::enable_natpmp, false);
  lt::session session{lt::session_params(settings)};
  Say("session listening=%d\n", session.is_listening() ? 1 : 0);

  lt::torrent_info builtIn(BuiltInTorrent(), lt::from_span);
  std::string hash = Hex(builtIn.info_hashes().v1.data(), 20);
  Say("built-in torrent info-hash %s\n", hash.c_str());
  if (hash != builtInInfoHash) {
    Say("FAIL built-in info-hash, expected %s\n", builtInInfoHash);
    ++failures;
  }

  for (const char* name : {"PROJECTNAME", "INSTALLERNAME", "TORRENT"}) {
    std::string bytes;
    if (!ReadData(name, &bytes)) {
      Say("DATA %s absent\n", name);
      continue;
    }
    Say("DATA %s %u bytes\n", name, static_cast<unsigned>(bytes.size()));
    if (!outDir.empty() && !SaveBytes(outDir + "\\" + name + ".bin", bytes)) {
      Say("FAIL writing %s\n", name);
      ++failures;
    }
    if (std::string(name) == "TORRENT") {
      lt::error_code ec;
      lt::torrent_info embedded(bytes, ec, lt::from_span);
      if (ec) {
        Say("TORRENT does not parse: %s\n", ec.message().c_str());
      } else {
        Say("TORRENT info-hash %s\n", Hex(embedded.info_hashes().v1.data(), 20).c_str());
      }
    }
  }

  Say(failures ? "smoke FAILED\n" : "smoke OK\n");
  return failures ? 1 : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  std::string outDir = commandLine ? commandLine : "";
  while (!outDir.empty() && (outDir.back() == ' ' || outDir.back() == '"')) outDir.pop_back();
  while (!outDir.empty() && (outDir.front() == ' ' || outDir.front() == '"')) outDir.erase(0, 1);
  if (!outDir.empty()) logPath = outDir + "\\smoke.log";
  try {
    return Run(outDir);
  } catch (const std::exception& e) {
    Say("FAIL exception: %s\n", e.what());
    return 2;
  }
}
