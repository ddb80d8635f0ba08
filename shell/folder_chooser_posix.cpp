// The folder chooser at a terminal: it asks with the chooser's title and offers
// saveFolder (the executable's folder) as the default. Enter accepts the default or
// the typed path; Escape, Ctrl+C or the end of the input cancel. A path that is
// not an existing folder, or a folder the program cannot create files in, is
// refused with the reason and the question asked again.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/save_folder.h"
#include "platform/folder_check.h"
#include "shell/folder_chooser.h"
#include "shell/terminal_input.h"

namespace {

const std::size_t kLongestTypedPath = 4095;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "~" and "~/..." mean the home folder, as in a shell.
std::string ExpandHome(const std::string& typed) {
  const char* home = std::getenv("HOME");
  if (!home || typed.empty() || typed[0] != '~' || (typed.size() > 1 && typed[1] != '/')) return typed;
  return home + typed.substr(1);
}

// One answer: false when the person cancelled. Typed characters are echoed at a
// terminal; from a pipe nothing is echoed.
bool ReadAnswer(std::string* answer) {
  bool echo = KeyInputIsTerminal();
  answer->clear();
  for (;;) {
    KeyPress press = ReadKey(-1);
    switch (press.key) {
      case Key::Enter:
        std::printf("\n");
        return true;
      case Key::Escape:
      case Key::Interrupt:
      case Key::EndOfInput:
        std::printf("\n");
        return false;
      case Key::Erase:
        if (!answer->empty()) {
          answer->pop_back();
          if (echo) std::printf("\b \b");
        }
        break;
      case Key::Character:
        if (answer->size() < kLongestTypedPath) {
          answer->push_back(press.character);
          if (echo) std::putchar(press.character);
        }
        break;
      default:
        break;
    }
    std::fflush(stdout);
  }
}

bool AskForFolder() {
  for (;;) {
    std::printf("%s\n[%s] ", kFolderChooserTitle, saveFolder);
    std::fflush(stdout);
    std::string answer;
    if (!ReadAnswer(&answer)) return false;

    char resolved[PATH_MAX];
    if (answer.empty()) {
      std::snprintf(resolved, sizeof resolved, "%s", saveFolder);
    } else {
      std::string typed = ExpandHome(answer);
      if (!IsDirectory(typed) || !realpath(typed.c_str(), resolved)) {
        std::printf("Not a folder: %s\n", answer.c_str());
        continue;
      }
      if (std::strlen(resolved) >= sizeof saveFolder) {
        std::printf("Path too long: %s\n", resolved);
        continue;
      }
    }
    // A read-only file system or a folder without write permission is found out
    // here rather than once the download has begun.
    char reason[256];
    if (!FolderTakesFiles(resolved, reason, sizeof reason)) {
      std::printf("Cannot save files in %s: %s\n", resolved, reason);
      continue;
    }
    std::strcpy(saveFolder, resolved);
    return true;
  }
}

}  // namespace

bool ChooseSaveFolder() {
  BeginKeyInput();
  bool chosen = AskForFolder();
  EndKeyInput();
  return chosen;
}
