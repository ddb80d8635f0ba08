// Keys as the terminal front end reads them, here from a pipe: the same bytes a
// terminal sends, one key each, with escape sequences kept apart from Escape.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "shell/terminal_input.h"

namespace {

std::string Name(const KeyPress& k) {
  switch (k.key) {
    case Key::None: return "none";
    case Key::Character: return std::string("char ") + k.character;
    case Key::Enter: return "enter";
    case Key::Escape: return "escape";
    case Key::Erase: return "erase";
    case Key::Interrupt: return "interrupt";
    case Key::EndOfInput: return "end";
    case Key::Other: return "other";
    case Key::Wake: return "wake";
  }
  return "?";
}

// The keys read from the bytes, up to and including the end of input.
std::vector<std::string> KeysOf(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  keyInputFd = fds[0];
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    keys.push_back(Name(ReadKey(1000)));
    if (keys.back() == "end") break;
  }
  close(fds[0]);
  keyInputFd = 0;
  return keys;
}

using Keys = std::vector<std::string>;

TEST(TerminalInput, BytesBecomeKeys) {
  EXPECT_EQ(KeysOf("q\r"), (Keys{"char q", "enter", "end"}));
  EXPECT_EQ(KeysOf("a\r\nb\n\r"), (Keys{"char a", "enter", "char b", "enter", "enter", "end"}));
  EXPECT_EQ(KeysOf("\x1b"), (Keys{"escape", "end"}));
  EXPECT_EQ(KeysOf("\x1bq"), (Keys{"escape", "char q", "end"}));
  // Arrow keys and the like are sequences that begin with Escape: ignored, not Escape.
  EXPECT_EQ(KeysOf("\x1b[A\x1b[1;5C\x1bOPx"), (Keys{"other", "other", "other", "char x", "end"}));
  EXPECT_EQ(KeysOf("\x7f\b\x03\x04"), (Keys{"erase", "erase", "interrupt", "end"}));
  EXPECT_EQ(KeysOf("/tmp/\xc3\xa9"), (Keys{"char /", "char t", "char m", "char p", "char /", "char \xc3",
                                           "char \xa9", "end"}));
}

TEST(TerminalInput, NoKeyWithinTheTimeIsNone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  keyInputFd = fds[0];
  EXPECT_EQ(Name(ReadKey(20)), "none");
  keyInputFd = 0;
  close(fds[0]);
  close(fds[1]);
}

// The engine's prod from another thread ends a long wait; wakes before a read count
// once, and keys still come after them in order.
TEST(TerminalInput, WakeEndsTheWaitFromAnotherThread) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  keyInputFd = fds[0];
  std::thread waker([] { WakeKeyInput(); });
  EXPECT_EQ(Name(ReadKey(30000)), "wake");
  waker.join();

  WakeKeyInput();
  WakeKeyInput();
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(Name(ReadKey(20)));
  std::sort(keys.begin(), keys.end());  // a wake and a key ready together: either first
  EXPECT_EQ(keys, (Keys{"char q", "none", "wake"}));
  keyInputFd = 0;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
