// zendrel-pack INPUT OUTPUT (--name TEXT | --name-file FILE)
//              [--installer TEXT | --installer-file FILE] --torrent FILE [--unchecked]
//              [--code-page N] [--sign CERT KEY [--timestamp URL]]
// Writes OUTPUT: the built downloader INPUT carrying the given payload. INPUT is never
// changed. For a Windows executable, --name and --installer are taken as UTF-8 and
// written in the ANSI code page N (1252 unless given), the text the program holds;
// the bytes of --name-file and --installer-file are placed as they are, and the
// native program keeps UTF-8. --sign (Windows executables) adds an Authenticode
// signature with SHA-256 digests as the last step, with an RFC 3161 time stamp from
// the authority at URL when --timestamp is given, and checks it before OUTPUT is
// written.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/pack/code_page.h"
#include "tools/pack/payload_file.h"

namespace {

int Fail(const std::string& reason) {
  std::fprintf(stderr, "zendrel-pack: %s\n", reason.c_str());
  return 1;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes next to the destination and renames, so OUTPUT is either whole or untouched.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  std::string temp = path + ".packing-" + std::to_string(getpid());
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fflush(f) == 0) && ok && fsync(fileno(f)) == 0;
  ok = (std::fclose(f) == 0) && ok && chmod(temp.c_str(), mode) == 0 &&
       std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// Runs a program found on PATH; true when it exits with 0. Its output is kept
// from ours unless it fails.
bool RunQuietly(const std::vector<std::string>& argv, const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  bool ok = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// The first line that says something (osslsigncode may start with an empty one).
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line.empty()) {
  }
  return line;
}

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

// Signs `unsigned` into `signedPath`, time-stamped by the authority at timestampUrl
// unless that is empty, and verifies the signature against CERT. The time stamp's
// own chain is not judged here (its authority's root may not be on this machine),
// but it must be there.
bool SignExecutable(const std::string& unsignedPath, const std::string& signedPath, const std::string& cert,
                    const std::string& key, const std::string& timestampUrl, std::string* error) {
  std::string log = signedPath + ".log";
  std::vector<std::string> sign{"osslsigncode", "sign", "-h", "sha256", "-certs", cert, "-key", key};
  if (!timestampUrl.empty()) sign.insert(sign.end(), {"-ts", timestampUrl});
  sign.insert(sign.end(), {"-in", unsignedPath, "-out", signedPath});
  bool ok = RunQuietly(sign, log);
  if (!ok) *error = "signing failed: " + FirstLine(log);
  if (ok && !RunQuietly({"osslsigncode", "verify", "-in", signedPath, "-CAfile", cert}, log)) {
    *error = "the signature does not verify: " + FirstLine(log);
    ok = false;
  }
  if (ok && !timestampUrl.empty() && !FileHolds(log, "Timestamp time:")) {
    *error = "the signature carries no time stamp from " + timestampUrl;
    ok = false;
  }
  std::remove(log.c_str());
  return ok;
}

// Turns a payload text given on the command line into the Windows program's code page.
bool ConvertText(std::vector<std::uint8_t>* text, int codePage, const char* what, std::string* reason) {
  std::vector<std::uint8_t> ansi;
  if (!ToAnsiCodePage(*text, codePage, what, &ansi, reason)) return false;
  *text = ansi;
  return true;
}

const char kUsage[] =
    "usage: zendrel-pack INPUT OUTPUT (--name TEXT | --name-file FILE) "
    "[--installer TEXT | --installer-file FILE] --torrent FILE [--unchecked] [--code-page N] "
    "[--sign CERT KEY [--timestamp URL]]";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  PackRequest request;
  bool hasName = false;
  std::string torrentPath;
  std::string signCert, signKey, timestampUrl;
  bool nameIsText = false, installerIsText = false;
  int codePage = kDefaultCodePage;
  bool codePageGiven = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = a == "--name" || a == "--name-file" || a == "--installer" ||
                      a == "--installer-file" || a == "--torrent" || a == "--code-page" || a == "--timestamp";
    if (takesValue && i + 1 >= args.size()) return Fail(a + " needs a value\n" + kUsage);
    if (a == "--name" || a == "--name-file") {
      if (hasName) return Fail("give the project name once");
      hasName = true;
      const std::string& v = args[++i];
      nameIsText = a == "--name";
      if (nameIsText) request.projectName.assign(v.begin(), v.end());
      else if (!ReadFile(v, &request.projectName)) return Fail("cannot read " + v);
    } else if (a == "--installer" || a == "--installer-file") {
      if (request.hasInstaller) return Fail("give the installer name once");
      request.hasInstaller = true;
      const std::string& v = args[++i];
      installerIsText = a == "--installer";
      if (installerIsText) request.installerName.assign(v.begin(), v.end());
      else if (!ReadFile(v, &request.installerName)) return Fail("cannot read " + v);
    } else if (a == "--torrent") {
      torrentPath = args[++i];
    } else if (a == "--sign") {
      if (i + 2 >= args.size()) return Fail("--sign needs CERT and KEY\n" + std::string(kUsage));
      signCert = args[++i];
      signKey = args[++i];
    } else if (a == "--code-page") {
      const std::string& v = args[++i];
      bool digits = !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
      codePage = digits ? std::stoi(v) : 0;
      if (!IsAnsiCodePage(codePage))
        return Fail("--code-page " + v + " is not an ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)");
      codePageGiven = true;
    } else if (a == "--timestamp") {
      timestampUrl = args[++i];
    } else if (a == "--unchecked") {
      request.unchecked = true;
    } else if (a.rfind("--", 0) == 0) {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || !hasName || torrentPath.empty()) return Fail(kUsage);
  const std::string& inputPath = positional[0];
  const std::string& outputPath = positional[1];

  if (!timestampUrl.empty() && signCert.empty()) return Fail("--timestamp goes with --sign");

  std::vector<std::uint8_t> input, output;
  struct stat inputStat {};
  if (stat(inputPath.c_str(), &inputStat) != 0 || !ReadFile(inputPath, &input))
    return Fail("cannot read " + inputPath);
  if (SameFile(inputPath, outputPath)) return Fail("OUTPUT must not be the INPUT file");
  std::string error;
  if (!signCert.empty() && !IsPe(input)) return Fail("--sign applies to Windows executables only");
  if (codePageGiven && !IsPe(input)) return Fail("--code-page applies to Windows executables only");
  // The Windows program holds ANSI text; the native one keeps the UTF-8 it was given.
  if (IsPe(input) && ((nameIsText && !ConvertText(&request.projectName, codePage, "project name", &error)) ||
                      (installerIsText && !ConvertText(&request.installerName, codePage, "installer name", &error))))
    return Fail(error);

  if (!ReadFile(torrentPath, &request.torrent)) return Fail("cannot read " + torrentPath);
  std::string reason = CheckPayload(request);
  if (!reason.empty()) return Fail(reason);
  if (!PackExecutable(input, request, &output, &error)) return Fail(error);
  mode_t mode = inputStat.st_mode & 07777;
  if (signCert.empty()) {
    if (!WriteFileAtomically(outputPath, output, mode))
      return Fail("cannot write " + outputPath + ": " + std::strerror(errno));
    return 0;
  }
  // The signature covers the resources, so it comes last, over the packed bytes.
  std::string unsignedPath = outputPath + ".unsigned-" + std::to_string(getpid());
  std::string signedPath = outputPath + ".signed-" + std::to_string(getpid());
  bool ok = WriteFileAtomically(unsignedPath, output, mode) &&
            SignExecutable(unsignedPath, signedPath, signCert, signKey, timestampUrl, &error) &&
            chmod(signedPath.c_str(), mode) == 0 && std::rename(signedPath.c_str(), outputPath.c_str()) == 0;
  std::remove(unsignedPath.c_str());
  std::remove(signedPath.c_str());
  if (!ok) return Fail(error.empty() ? "cannot write " + outputPath : error);
  return 0;
}
