// Windows: the calls our build of the engine makes there. Sockets as the network
// library makes them (overlapped, bound to an I/O completion port; WSARecv whose
// completion is taken with GetQueuedCompletionStatus, then FIONREAD and a plain recv
// to drain), disk threads that post a completion to the network thread's port for
// every job, and the disk back end's file calls: CreateFileW shared for reading,
// writing and deleting, FSCTL_SET_SPARSE, a file-mapping object that sets the size
// and maps nothing, and positioned NtWriteFile / NtReadFile with no APC context. The
// datagram socket is waited on as the network library's Windows build waits on a UDP
// socket: its select reactor on a thread of its own posts readiness to the completion
// port, and a loopback TCP socket pair wakes the select when the reader waits again.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "floor_io.h"

extern "C" {
NTSTATUS NTAPI NtReadFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                          PULONG);
NTSTATUS NTAPI NtWriteFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                           PULONG);
}

namespace {
SOCKET connection = INVALID_SOCKET;
// In async mode this port carries the stream's completions and the disk threads' notices; in
// udp-reactor mode it carries SelectThread's readiness posts. The other modes leave it null.
HANDLE port = nullptr;
HANDLE file = INVALID_HANDLE_VALUE;
HANDLE mapping = nullptr;
// ConnectTo sets this before main starts the disk threads, which read it in NotifyReceiver without
// a lock.
bool async = false;
// The key is how a waiter tells the sources apart: kSocketKey belongs to the associated socket,
// while the other two come only from PostQueuedCompletionStatus.
const ULONG_PTR kSocketKey = 1, kNotifyKey = 2, kReadyKey = 3;
DWORD lastError = 0;

std::wstring Wide(const std::string& text) {
  // A length of -1 makes the count include the terminating zero: "a.bin" gives n = 6, and the
  // resize below trims the string to 5.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

SOCKET datagrams = INVALID_SOCKET;
sockaddr_in peer{};
bool reactor = false;
bool blocking = false;
SOCKET wakeReader = INVALID_SOCKET, wakeWriter = INVALID_SOCKET;
std::mutex selectLock;
// True from a WaitForDatagrams call until SelectThread has seen a datagram. Being one-shot, it
// keeps datagrams that are still unread from posting again and again.
bool selectArmed = false;

void SelectThread() {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    // The wake socket is in every set, because a select already blocked takes no notice of a later
    // change to selectArmed.
    FD_SET(wakeReader, &readable);
    bool armed;
    {
      // This copy also decides the test after select: datagrams is in the set only if the flag was
      // true here, whatever it has become since.
      std::lock_guard<std::mutex> hold(selectLock);
      armed = selectArmed;
    }
    if (armed) FD_SET(datagrams, &readable);
    if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) continue;
    if (FD_ISSET(wakeReader, &readable)) {
      char drain[64];
      // The non-blocking reader ends this loop once it is empty. Bytes left behind would make
      // every later select return at once.
      while (recv(wakeReader, drain, sizeof drain, 0) > 0) {
      }
    }
    if (armed && FD_ISSET(datagrams, &readable)) {
      {
        // Disarming comes before the post. The reader may wake on the post and arm again
        // immediately, and clearing the flag afterwards would lose that request.
        std::lock_guard<std::mutex> hold(selectLock);
        selectArmed = false;
      }
      PostQueuedCompletionStatus(port, 0, kReadyKey, nullptr);
    }
  }
}

// A connected pair of loopback TCP sockets, its reading end non-blocking.
bool MakeWakePair() {
  // The address leaves the port at 0, so bind picks a free one and getsockname writes it back into
  // at for the connect below.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  int length = sizeof at;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return false;
  wakeWriter = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The listen backlog completes this connection before accept is called, so one thread can make
  // both ends.
  if (connect(wakeWriter, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
  wakeReader = accept(listener, nullptr, nullptr);
  closesocket(listener);
  u_long nonBlocking = 1;
  return wakeReader != INVALID_SOCKET && ioctlsocket(wakeReader, FIONBIO, &nonBlocking) == 0;
}
}  // namespace

bool ConnectTo(const std::string& host, int portNumber, const std::string& socketMode, int receiveBuffer) {
  async = socketMode == "async";
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  // Only an overlapped socket can deliver completions to a port; plain mode needs neither.
  connection = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, async ? WSA_FLAG_OVERLAPPED : 0);
  if (connection == INVALID_SOCKET) return false;
  // The size is set before connect because TCP settles its window scaling in the handshake.
  setsockopt(connection, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(portNumber));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  if (!async) return true;
  port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(connection), nullptr, kSocketKey, 0);
  return port != nullptr;
}

int ReceiveSome(char* buffer, int max) {
  if (!async) {
    int n = recv(connection, buffer, max, 0);
    if (n < 0) lastError = static_cast<DWORD>(WSAGetLastError());
    return n;
  }
  WSABUF chunk{static_cast<ULONG>(max), buffer};
  // The system writes to this structure and to buffer until the read completes, so a disk notice
  // must not end the function while the read is pending.
  OVERLAPPED read{};
  DWORD flags = 0;
  if (WSARecv(connection, &chunk, 1, nullptr, &flags, &read, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) {
    lastError = static_cast<DWORD>(WSAGetLastError());
    return -1;
  }
  // The completion comes through the port even when the read finished at once, as
  // the network library leaves it; the disk threads' notices come the same way.
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE);
    // A notice only wakes the thread; the read is still outstanding, so the wait resumes.
    if (key == kNotifyKey) continue;
    if (!ok) {
      lastError = GetLastError();
      return -1;
    }
    int n = static_cast<int>(bytes);
    u_long waiting = 0;
    ioctlsocket(connection, FIONREAD, &waiting);
    // Testing waiting first keeps recv from blocking. With max 524288, n 65536 and 100000 bytes
    // waiting, recv may take up to 458752 and the result becomes 165536. At end of stream n is 0
    // and nothing more is tried.
    if (waiting > 0 && n > 0 && n < max) {
      int more = recv(connection, buffer + n, max - n, 0);
      if (more > 0) n += more;
    }
    return n;
  }
}

void NotifyReceiver() {
  if (async) PostQueuedCompletionStatus(port, 0, kNotifyKey, nullptr);
}

bool OpenDownloadFile(const std::string& path, std::int64_t size) {
  // Without FILE_FLAG_OVERLAPPED the Nt calls return only when the transfer is done, so WriteAt
  // and ReadAt can keep their status blocks on the stack and test them at once.
  file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return false;
  }
  DWORD ignored;
  // The result is ignored, so a file system without sparse files still works. It precedes the
  // sizing so that the extension need not allocate the whole file.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  // The size goes in as two halves: 5 GiB is high 1 and low 1073741824. A size of 0 fails here, as
  // the new file is empty.
  mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                               static_cast<DWORD>(size & 0xffffffff), nullptr);
  if (mapping == nullptr) lastError = GetLastError();
  return mapping != nullptr;
}

// Each call names its own offset, so disk threads can share the handle and store blocks in any
// order. A short transfer counts as failure.
bool WriteAt(const char* data, int size, std::int64_t offset) {
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  NTSTATUS result = NtWriteFile(file, nullptr, nullptr, nullptr, &status, const_cast<char*>(data),
                                static_cast<ULONG>(size), &at, nullptr);
  return NT_SUCCESS(result) && status.Information == static_cast<ULONG_PTR>(size);
}

bool ReadAt(char* data, int size, std::int64_t offset) {
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  NTSTATUS result = NtReadFile(file, nullptr, nullptr, nullptr, &status, data, static_cast<ULONG>(size), &at, nullptr);
  return NT_SUCCESS(result) && status.Information == static_cast<ULONG_PTR>(size);
}

void CloseDownloadFile() {
  CloseHandle(mapping);
  CloseHandle(file);
}

bool OpenDatagramSocket(const std::string& host, int portNumber, const std::string& waitMode, int receiveBuffer,
                        int receiveTimeoutMs) {
  // Any other mode leaves both flags false: a non-blocking socket that the caller's own thread
  // waits on with select.
  reactor = waitMode == "udp-reactor";
  blocking = waitMode == "udp-blocking";
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  datagrams = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (datagrams == INVALID_SOCKET) return false;
  setsockopt(datagrams, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  if (bind(datagrams, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  u_long nonBlocking = 1;
  // Windows takes SO_RCVTIMEO as a DWORD of milliseconds, not as a timeval.
  DWORD limit = static_cast<DWORD>(receiveTimeoutMs);
  const char* limitBytes = reinterpret_cast<const char*>(&limit);
  if (blocking ? setsockopt(datagrams, SOL_SOCKET, SO_RCVTIMEO, limitBytes, sizeof limit) != 0
               : ioctlsocket(datagrams, FIONBIO, &nonBlocking) != 0)
    return false;
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(portNumber));
  inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
  if (!reactor) return true;
  port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(datagrams), nullptr, kSocketKey, 0);
  if (port == nullptr || !MakeWakePair()) return false;
  // The thread starts last because it reads port, datagrams and wakeReader without a lock.
  std::thread(SelectThread).detach();
  return true;
}

bool WaitForDatagrams(int timeoutMs) {
  // Here the waiting happens inside ReceiveDatagram, bounded by the socket's receive timeout.
  if (blocking) return true;
  if (!reactor) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(datagrams, &readable);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval limit{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    return select(0, &readable, nullptr, nullptr, &limit) == 1;
  }
  {
    // Arming must precede the wake byte; otherwise SelectThread could drain the byte, still read
    // false and sleep without watching datagrams.
    std::lock_guard<std::mutex> hold(selectLock);
    selectArmed = true;
  }
  char byte = 0;
  if (send(wakeWriter, &byte, 1, 0) != 1) return false;
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* done = nullptr;
  // After a timeout the select stays armed, so readiness posted later waits in the port and ends
  // the next call's wait.
  return GetQueuedCompletionStatus(port, &bytes, &key, &done, static_cast<DWORD>(timeoutMs)) && key == kReadyKey;
}

int ReceiveDatagram(char* buffer, int max) {
  sockaddr_in from{};
  int length = sizeof from;
  int n = recvfrom(datagrams, buffer, max, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n >= 0) return n;
  lastError = static_cast<DWORD>(WSAGetLastError());
  // 0 means nothing was ready on a non-blocking socket; an expired receive timeout is a different
  // error and gives -1.
  return lastError == WSAEWOULDBLOCK ? 0 : -1;
}

bool SendDatagram(const char* data, int size) {
  return sendto(datagrams, data, size, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == size;
}

std::string LastSystemError() {
  char text[64];
  std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(lastError ? lastError : GetLastError()));
  return text;
}
