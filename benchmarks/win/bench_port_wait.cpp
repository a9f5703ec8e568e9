// What waiting on a COM port costs, with nothing else going on: the port is opened as the link
// opens it (overlapped, 9600 8N2) and waited on for a while in one of three ways, and the program
// prints how often the wait came back, how often with nothing for it, and the CPU it used.
// Optionally it writes one byte every few milliseconds (the far end echoes it back, as a
// controller answers), so that the wait has input to wake for. Prints figures; never fails on
// time.
//   bench-port-wait.exe COMn MODE SECONDS [EVERY_MS]
// MODE:
//   comm-event         a pending WaitCommEvent (EV_RXCHAR | EV_ERR), the queued bytes read when
//                      it ends, a new one started
//   comm-event-status  the same, and ClearCommError after every wake-up (as a loop that shows
//                      the bytes still queued for the line asks it)
//   read               one pending ReadFile of one byte, with the time-outs that make the driver
//                      end a read as soon as a byte has come (or after a second with none); the
//                      bytes queued behind it read at once, a new one started (the link's way)
//   read-block         the same time-outs, but the pending read asks for 64 bytes: Windows' drivers
//                      end it at the first byte; Wine 8 ends an overlapped read only when all 64
//                      have come
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& f) {
    return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench-port-wait COMn comm-event|comm-event-status|read|read-block SECONDS [EVERY_MS]\n");
    return 2;
  }
  const std::string mode = argv[2];
  const bool commEvent = mode == "comm-event" || mode == "comm-event-status";
  const bool askStatus = mode == "comm-event-status";
  const DWORD pendingSize = mode == "read-block" ? 64 : 1;
  if (!commEvent && mode != "read" && mode != "read-block") {
    std::fprintf(stderr, "bench-port-wait: unknown mode %s\n", argv[2]);
    return 2;
  }
  const double seconds = std::atof(argv[3]);
  const int everyMs = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string path = std::string("\\\\.\\") + argv[1];
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "bench-port-wait: cannot open %s\n", path.c_str());
    return 1;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
  SetCommState(port, &dcb);
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  if (!commEvent) {
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = 1000;
  }
  SetCommTimeouts(port, &t);
  PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);

  OVERLAPPED wait{}, write{}, read{};
  wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD mask = 0;
  uint8_t in[64];
  if (commEvent) SetCommMask(port, EV_RXCHAR | EV_ERR);
  // Starts the wait; false when the port refused it.
  auto arm = [&] {
    ResetEvent(wait.hEvent);
    const BOOL done = commEvent ? WaitCommEvent(port, &mask, &wait) : ReadFile(port, in, pendingSize, nullptr, &wait);
    if (done) SetEvent(wait.hEvent);
    return done || GetLastError() == ERROR_IO_PENDING;
  };
  // Reads what is queued without waiting.
  auto readQueued = [&]() -> DWORD {
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(port, &errors, &st) || st.cbInQue == 0) return 0;
    DWORD n = 0;
    ResetEvent(read.hEvent);
    if (!ReadFile(port, in + 1, std::min<DWORD>(st.cbInQue, sizeof in - 1), &n, &read)) {
      GetOverlappedResult(port, &read, &n, TRUE);
    }
    return n;
  };

  unsigned long wakes = 0, empty = 0, received = 0, sent = 0, failed = 0, lastError = 0;
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto nextSend = start;
  bool writing = false;
  if (!arm()) {
    std::fprintf(stderr, "bench-port-wait: the port refused the wait (%lu)\n", GetLastError());
    return 1;
  }
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    if (everyMs > 0 && now >= nextSend && !writing) {
      static const uint8_t byte = 0x3A;
      ResetEvent(write.hEvent);
      writing = WriteFile(port, &byte, 1, nullptr, &write) || GetLastError() == ERROR_IO_PENDING;
      nextSend += std::chrono::milliseconds(everyMs);
    }
    auto until = end;
    if (everyMs > 0 && nextSend < until) until = nextSend;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    const HANDLE handles[2] = {wait.hEvent, write.hEvent};
    const DWORD rc = WaitForMultipleObjects(writing ? 2 : 1, handles, FALSE, static_cast<DWORD>(ms));
    if (rc == WAIT_OBJECT_0 + 1) {
      DWORD n = 0;
      if (GetOverlappedResult(port, &write, &n, FALSE)) sent += n;
      writing = false;
      ResetEvent(write.hEvent);
      continue;
    }
    if (rc != WAIT_OBJECT_0) continue;
    ++wakes;
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(port, &wait, &n, FALSE);
    if (!ok && GetLastError() != ERROR_TIMEOUT && GetLastError() != WAIT_TIMEOUT) {
      ++failed;
      lastError = GetLastError();
    }
    DWORD got = 0;
    if (commEvent) {
      got = (mask & EV_RXCHAR) ? readQueued() : 0;
    } else {
      got = ok ? n : 0;
      if (ok && pendingSize == 1 && n == 1) got += readQueued();
    }
    if (askStatus) {
      COMSTAT st{};
      DWORD errors = 0;
      ClearCommError(port, &errors, &st);
    }
    if (got == 0) ++empty;
    received += got;
    if (!arm()) {
      ++failed;
      break;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuBefore;
  std::printf("%s: %.1f s, %lu bytes sent, %lu received; %lu wake-ups (%.0f/s), %lu with nothing read, %lu failed (last error %lu); "
              "CPU %.3f s (%.1f %% of a core)\n",
              mode.c_str(), wall, sent, received, wakes, wakes / wall, empty, failed, lastError, cpu, 100 * cpu / wall);
  if (commEvent) SetCommMask(port, 0);
  CancelIoEx(port, nullptr);
  CloseHandle(port);
  return 0;
}
