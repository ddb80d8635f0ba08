// The engine's positioned file reads and writes on Windows, which our build of it
// makes through ntdll instead of ReadFile and WriteFile with an OVERLAPPED: the
// same bytes at the same offsets (beyond 4 GiB as well, which a 32-bit program
// must carry whole), and the same Windows error codes as those calls give.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libtorrent/error_code.hpp"
#include "libtorrent/file.hpp"

namespace {

namespace lt = libtorrent;

class EngineFileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    path_ = std::string(folder) + "engine-file-io-" + std::to_string(GetCurrentProcessId()) + ".bin";
  }
  void TearDown() override {
    for (HANDLE h : open_) CloseHandle(h);
    DeleteFileA(path_.c_str());
  }
  // Opened as the engine opens its files: synchronous, shared, no completion port,
  // and sparse as the engine makes them (the block beyond 4 GiB allocates no more).
  HANDLE Open(DWORD access) {
    HANDLE h = CreateFileA(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    open_.push_back(h);
    DWORD returned = 0;
    if (access & GENERIC_WRITE) DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    return h;
  }

  std::string path_;
  std::vector<HANDLE> open_;
};

// What ReadFile with an OVERLAPPED gives for the same read: the byte count, or
// -1 and the error code.
int ReadFileAt(HANDLE h, char* data, DWORD size, std::int64_t offset, DWORD* error) {
  OVERLAPPED ol{};
  ol.Offset = static_cast<DWORD>(offset & 0xffffffff);
  ol.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  if (!ReadFile(h, data, size, &done, &ol)) {
    *error = GetLastError();
    return -1;
  }
  *error = 0;
  return static_cast<int>(done);
}

TEST_F(EngineFileIo, BlocksLandAtTheirOffsetsAndReadsEndWhereTheFileEnds) {
  HANDLE h = Open(GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::int64_t beyond4GiB = (std::int64_t{5} << 30) + 3;
  const std::int64_t offsets[] = {0, 16384 * 3 + 7, beyond4GiB};
  for (std::int64_t offset : offsets) {
    std::string block(16384, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i * 7) % 251);
    lt::error_code ec;
    EXPECT_EQ(lt::aux::pwrite_all(h, {block.data(), static_cast<std::ptrdiff_t>(block.size())}, offset, ec), 16384)
        << offset << ": " << ec.message();
    std::string back(block.size(), 'x');
    EXPECT_EQ(lt::aux::pread_all(h, {&back[0], static_cast<std::ptrdiff_t>(back.size())}, offset, ec), 16384)
        << offset << ": " << ec.message();
    EXPECT_EQ(back, block) << offset;
  }
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, beyond4GiB + 16384);

  // Across the end, at the end, and past it: what ReadFile says, byte for byte.
  const std::int64_t end = size.QuadPart;
  const std::int64_t reads[] = {end - 100, end, end + 4096};
  for (std::int64_t offset : reads) {
    std::vector<char> ours(16384), theirs(16384);
    lt::error_code ec;
    int got = lt::aux::pread_all(h, {ours.data(), static_cast<std::ptrdiff_t>(ours.size())}, offset, ec);
    DWORD error = 0;
    int expected = ReadFileAt(h, theirs.data(), static_cast<DWORD>(theirs.size()), offset, &error);
    EXPECT_EQ(got, expected) << "at end " << offset - end;
    if (expected < 0) {
      EXPECT_EQ(ec.value(), static_cast<int>(error)) << "at end " << offset - end;
      EXPECT_EQ(ec.category(), lt::system_category());
    } else {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(std::vector<char>(ours.begin(), ours.begin() + got), std::vector<char>(theirs.begin(), theirs.begin() + got));
    }
  }
}

TEST_F(EngineFileIo, AWriteThroughAReadOnlyHandleFailsWithTheSystemsReason) {
  ASSERT_NE(Open(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);  // makes the file
  HANDLE readOnly = Open(GENERIC_READ);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  const char block[16] = "sixteen bytes..";
  lt::error_code ec;
  EXPECT_EQ(lt::aux::pwrite_all(readOnly, {block, 16}, 0, ec), -1);
  OVERLAPPED ol{};
  DWORD done = 0;
  ASSERT_FALSE(WriteFile(readOnly, block, 16, &done, &ol));
  EXPECT_EQ(ec.value(), static_cast<int>(GetLastError())) << ec.message();
  EXPECT_EQ(ec.value(), ERROR_ACCESS_DENIED) << ec.message();
}

}  // namespace
