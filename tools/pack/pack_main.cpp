// zendrel-pack INPUT OUTPUT (--name TEXT | --name-file FILE)
//              [--installer TEXT | --installer-file FILE] --torrent FILE [--unchecked]
//              [--code-page N] [--sign CERT KEY [--timestamp URL [--timestamp-ca FILE]]]
// Writes OUTPUT: the built downloader INPUT carrying the given payload. INPUT is never
// changed. For a Windows executable, --name and --installer are taken as UTF-8 and
// written in the ANSI code page N (1252 unless given), the text the program holds;
// the bytes of --name-file and --installer-file are placed as they are, and the
// native program keeps UTF-8. --sign (Windows executables) adds an Authenticode
// signature with SHA-256 digests as the last step, with an RFC 3161 time stamp from
// the authority at URL when --timestamp is given, and checks it before OUTPUT is
// written: the signature against CERT, and the time stamp's own signature against
// the authorities in --timestamp-ca FILE (this system's bundle unless given), so
// that a stamp from an authority nobody trusts is refused. Everything written on
// the way lives in a folder of its own beside OUTPUT, made with a name nobody can
// guess and for this user alone, so that a link planted in a shared folder is
// never written through.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The system's bundle of trusted authorities (Debian's ca-certificates).
const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// The folder that holds `path`, for files that must be renamed onto it.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `bytes` to `path` through a new file of an unguessable name in `folder`
// (created exclusively, never through a link), then renames it onto `path`, so
// that `path` is either whole or untouched.
bool WriteFileAtomically(const std::string& folder, const std::string& path, const std::vector<std::uint8_t>& bytes,
                         mode_t mode) {
  std::string temp = folder + "/.zendrel-pack-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0 && fchmod(fd, mode) == 0;
  ok = (close(fd) == 0) && ok && std::rename(temp.c_str(), path.c_str()) == 0;
  int error = errno;
  if (!ok) unlink(temp.c_str());
  errno = error;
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
// unless that is empty, and verifies the signature against CERT and the time
// stamp's own signature against the authorities in timestampCa. Its log goes to
// `log`, in the caller's private folder.
bool SignExecutable(const std::string& unsignedPath, const std::string& signedPath, const std::string& log,
                    const std::string& cert, const std::string& key, const std::string& timestampUrl,
                    const std::string& timestampCa, std::string* error) {
  std::vector<std::string> sign{"osslsigncode", "sign", "-h", "sha256", "-certs", cert, "-key", key};
  if (!timestampUrl.empty()) sign.insert(sign.end(), {"-ts", timestampUrl});
  sign.insert(sign.end(), {"-in", unsignedPath, "-out", signedPath});
  bool ok = RunQuietly(sign, log);
  if (!ok) *error = "signing failed: " + FirstLine(log);
  std::vector<std::string> verify{"osslsigncode", "verify", "-in", signedPath, "-CAfile", cert};
  if (!timestampUrl.empty()) verify.insert(verify.end(), {"-TSA-CAfile", timestampCa});
  if (ok && !RunQuietly(verify, log)) {
    *error = "the signature does not verify: " + FirstLine(log);
    if (!timestampUrl.empty() && FileHolds(log, "Timestamp time:") &&
        !FileHolds(log, "Timestamp Server Signature verification: ok"))
      *error = "the time stamp from " + timestampUrl + " is not signed by an authority in " + timestampCa;
    ok = false;
  }
  if (ok && !timestampUrl.empty() && !FileHolds(log, "Timestamp time:")) {
    *error = "the signature carries no time stamp from " + timestampUrl;
    ok = false;
  }
  if (ok && !timestampUrl.empty() && !FileHolds(log, "Timestamp Server Signature verification: ok")) {
    *error = "the time stamp from " + timestampUrl + " is not signed by an authority in " + timestampCa;
    ok = false;
  }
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
    "[--sign CERT KEY [--timestamp URL [--timestamp-ca FILE]]]";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  PackRequest request;
  bool hasName = false;
  std::string torrentPath;
  std::string signCert, signKey, timestampUrl, timestampCa;
  bool nameIsText = false, installerIsText = false;
  int codePage = kDefaultCodePage;
  bool codePageGiven = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = a == "--name" || a == "--name-file" || a == "--installer" ||
                      a == "--installer-file" || a == "--torrent" || a == "--code-page" || a == "--timestamp" ||
                      a == "--timestamp-ca";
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
    } else if (a == "--timestamp-ca") {
      timestampCa = args[++i];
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
  if (!timestampCa.empty() && timestampUrl.empty()) return Fail("--timestamp-ca goes with --timestamp");
  if (timestampCa.empty()) timestampCa = kSystemCaBundle;
  if (!timestampUrl.empty() && access(timestampCa.c_str(), R_OK) != 0)
    return Fail("cannot read the time-stamp authorities in " + timestampCa + ": " + std::strerror(errno));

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
  std::string folder = FolderOf(outputPath);
  if (signCert.empty()) {
    if (!WriteFileAtomically(folder, outputPath, output, mode))
      return Fail("cannot write " + outputPath + ": " + std::strerror(errno));
    return 0;
  }
  // The signature covers the resources, so it comes last, over the packed bytes. The
  // files on the way live in a folder that only this user can enter.
  std::string work = folder + "/.zendrel-pack-XXXXXX";
  if (!mkdtemp(work.data())) return Fail("cannot write beside " + outputPath + ": " + std::strerror(errno));
  std::string unsignedPath = work + "/unsigned.exe", signedPath = work + "/signed.exe", log = work + "/sign.log";
  bool ok = WriteFileAtomically(work, unsignedPath, output, mode) &&
            SignExecutable(unsignedPath, signedPath, log, signCert, signKey, timestampUrl, timestampCa, &error) &&
            chmod(signedPath.c_str(), mode) == 0 && std::rename(signedPath.c_str(), outputPath.c_str()) == 0;
  if (!ok && error.empty()) error = "cannot write " + outputPath + ": " + std::strerror(errno);
  for (const std::string& path : {unsignedPath, signedPath, log}) unlink(path.c_str());
  rmdir(work.c_str());
  if (!ok) return Fail(error);
  return 0;
}
