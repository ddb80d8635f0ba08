// Signing with osslsigncode. Everything written on the way lives in a folder of its
// own beside OUTPUT, made with a name nobody can guess and for this user alone, so
// that a link planted in a shared folder is never written through.
#include "tools/pack/pack_signing.h"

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

#include "tools/pack/pack_files.h"

namespace {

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
                    const SignRequest& request, std::string* error) {
  const std::string& timestampUrl = request.timestampUrl;
  const std::string& timestampCa = request.timestampCa;
  std::vector<std::string> sign{"osslsigncode", "sign", "-h", "sha256", "-certs", request.cert, "-key", request.key};
  if (!timestampUrl.empty()) sign.insert(sign.end(), {"-ts", timestampUrl});
  sign.insert(sign.end(), {"-in", unsignedPath, "-out", signedPath});
  bool ok = RunQuietly(sign, log);
  if (!ok) *error = "signing failed: " + FirstLine(log);
  std::vector<std::string> verify{"osslsigncode", "verify", "-in", signedPath, "-CAfile", request.cert};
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

}  // namespace

std::string SigningUnavailable() { return {}; }

// Debian's ca-certificates.
std::string SystemCaBundle() { return "/etc/ssl/certs/ca-certificates.crt"; }

bool WriteSignedFile(const std::string& output, const std::vector<std::uint8_t>& bytes, const std::string& like,
                     const SignRequest& request, std::string* error) {
  struct stat likeStat {};
  mode_t mode = stat(like.c_str(), &likeStat) == 0 ? likeStat.st_mode & 07777 : 0644;
  std::string work = FolderOf(output) + "/.zendrel-pack-XXXXXX";
  if (!mkdtemp(work.data())) {
    *error = "cannot write beside " + output + ": " + std::strerror(errno);
    return false;
  }
  std::string unsignedPath = work + "/unsigned.exe", signedPath = work + "/signed.exe", log = work + "/sign.log";
  bool ok = WriteFileAtomically(unsignedPath, bytes, like, error) &&
            SignExecutable(unsignedPath, signedPath, log, request, error) && chmod(signedPath.c_str(), mode) == 0 &&
            std::rename(signedPath.c_str(), output.c_str()) == 0;
  if (!ok && error->empty()) *error = "cannot write " + output + ": " + std::strerror(errno);
  for (const std::string& path : {unsignedPath, signedPath, log}) unlink(path.c_str());
  rmdir(work.c_str());
  return ok;
}
