// zendrel-pack INPUT OUTPUT (--name TEXT | --name-file FILE)
//              [--installer TEXT | --installer-file FILE] --torrent FILE [--unchecked]
//              [--code-page N] [--sign CERT KEY [--timestamp URL [--timestamp-ca FILE]]]
// Writes OUTPUT: the built downloader INPUT carrying the given payload. INPUT is never
// changed. For a Windows executable, --name and --installer are taken as UTF-8 and
// written in the ANSI code page N (1252 unless given), the text the program holds;
// the bytes of --name-file and --installer-file are placed as they are, and the
// native program keeps UTF-8. --sign (Windows executables, where the packer signs:
// pack_signing.h) adds an Authenticode signature with SHA-256 digests as the last
// step, with an RFC 3161 time stamp from the authority at URL when --timestamp is
// given, and checks it before OUTPUT is written: the signature against CERT, and the
// time stamp's own signature against the authorities in --timestamp-ca FILE (this
// system's bundle unless given), so that a stamp from an authority nobody trusts is
// refused. The same packer runs on Windows, where the maker signs OUTPUT afterwards.
#include "tools/pack/pack_command.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/pack/code_page.h"
#include "tools/pack/pack_files.h"
#include "tools/pack/pack_signing.h"
#include "tools/pack/payload_file.h"

namespace {

int Fail(const std::string& reason) {
  PrintError("zendrel-pack: " + reason);
  return 1;
}

// Turns a payload text given on the command line into the Windows program's code page.
bool ConvertText(std::vector<std::uint8_t>* text, int codePage, const char* what, std::string* reason) {
  std::vector<std::uint8_t> ansi;
  if (!ToAnsiCodePage(*text, codePage, what, &ansi, reason)) return false;
  *text = ansi;
  return true;
}

std::string Usage() {
  std::string usage =
      "usage: zendrel-pack INPUT OUTPUT (--name TEXT | --name-file FILE) "
      "[--installer TEXT | --installer-file FILE] --torrent FILE [--unchecked] [--code-page N]";
  if (SigningUnavailable().empty()) usage += " [--sign CERT KEY [--timestamp URL [--timestamp-ca FILE]]]";
  return usage;
}

}  // namespace

int RunPackCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  PackRequest request;
  bool hasName = false;
  std::string torrentPath;
  SignRequest sign;
  bool nameIsText = false, installerIsText = false;
  int codePage = kDefaultCodePage;
  bool codePageGiven = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = a == "--name" || a == "--name-file" || a == "--installer" ||
                      a == "--installer-file" || a == "--torrent" || a == "--code-page" || a == "--timestamp" ||
                      a == "--timestamp-ca";
    if (takesValue && i + 1 >= args.size()) return Fail(a + " needs a value\n" + Usage());
    if (a == "--name" || a == "--name-file") {
      if (hasName) return Fail("give the project name once");
      hasName = true;
      const std::string& v = args[++i];
      nameIsText = a == "--name";
      if (nameIsText) request.projectName.assign(v.begin(), v.end());
      else if (!ReadWholeFile(v, &request.projectName)) return Fail("cannot read " + v);
    } else if (a == "--installer" || a == "--installer-file") {
      if (request.hasInstaller) return Fail("give the installer name once");
      request.hasInstaller = true;
      const std::string& v = args[++i];
      installerIsText = a == "--installer";
      if (installerIsText) request.installerName.assign(v.begin(), v.end());
      else if (!ReadWholeFile(v, &request.installerName)) return Fail("cannot read " + v);
    } else if (a == "--torrent") {
      torrentPath = args[++i];
    } else if (a == "--sign") {
      if (i + 2 >= args.size()) return Fail("--sign needs CERT and KEY\n" + Usage());
      sign.cert = args[++i];
      sign.key = args[++i];
    } else if (a == "--code-page") {
      const std::string& v = args[++i];
      bool digits = !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
      codePage = digits ? std::stoi(v) : 0;
      if (!IsAnsiCodePage(codePage))
        return Fail("--code-page " + v + " is not an ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)");
      codePageGiven = true;
    } else if (a == "--timestamp") {
      sign.timestampUrl = args[++i];
    } else if (a == "--timestamp-ca") {
      sign.timestampCa = args[++i];
    } else if (a == "--unchecked") {
      request.unchecked = true;
    } else if (a.rfind("--", 0) == 0) {
      return Fail("unknown option " + a + "\n" + Usage());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || !hasName || torrentPath.empty()) return Fail(Usage());
  const std::string& inputPath = positional[0];
  const std::string& outputPath = positional[1];

  bool signing = !sign.cert.empty();
  if (!sign.timestampUrl.empty() && !signing) return Fail("--timestamp goes with --sign");
  if (!sign.timestampCa.empty() && sign.timestampUrl.empty()) return Fail("--timestamp-ca goes with --timestamp");
  if (signing && !SigningUnavailable().empty()) return Fail(SigningUnavailable());
  if (sign.timestampCa.empty()) sign.timestampCa = SystemCaBundle();
  if (!sign.timestampUrl.empty() && !CanReadFile(sign.timestampCa))
    return Fail("cannot read the time-stamp authorities in " + sign.timestampCa + ": " + std::strerror(errno));

  std::vector<std::uint8_t> input, output;
  if (!ReadWholeFile(inputPath, &input)) return Fail("cannot read " + inputPath);
  if (IsSameFile(inputPath, outputPath)) return Fail("OUTPUT must not be the INPUT file");
  std::string error;
  if (signing && !IsPe(input)) return Fail("--sign applies to Windows executables only");
  if (codePageGiven && !IsPe(input)) return Fail("--code-page applies to Windows executables only");
  // The Windows program holds ANSI text; the native one keeps the UTF-8 it was given.
  if (IsPe(input) && ((nameIsText && !ConvertText(&request.projectName, codePage, "project name", &error)) ||
                      (installerIsText && !ConvertText(&request.installerName, codePage, "installer name", &error))))
    return Fail(error);

  if (!ReadWholeFile(torrentPath, &request.torrent)) return Fail("cannot read " + torrentPath);
  std::string reason = CheckPayload(request);
  if (!reason.empty()) return Fail(reason);
  if (!PackExecutable(input, request, &output, &error)) return Fail(error);
  // The signature covers the resources, so it comes last, over the packed bytes.
  bool written = signing ? WriteSignedFile(outputPath, output, inputPath, sign, &error)
                         : WriteFileAtomically(outputPath, output, inputPath, &error);
  if (!written) return Fail(error);
  return 0;
}
