// How long a Windows program takes from its start to a shown window: started N times, each time
// timed from CreateProcess to the first visible top-level window of the new process, which is
// then asked to close. Prints figures; never fails on time.
//   bench-window-start.exe N PROGRAM.exe [ARGS]   time PROGRAM
//   bench-window-start.exe --bare                 be a bare Win32 window (the baseline)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

LRESULT CALLBACK BareProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int Bare(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = BareProc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"BareWindow";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(L"BareWindow", L"Bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 500, 480, nullptr,
                            nullptr, instance, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

struct Search {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK FindShown(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == s->pid && IsWindowVisible(h) && !GetWindow(h, GW_OWNER)) {
    s->found = h;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--bare") return Bare(GetModuleHandleW(nullptr));
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-window-start N PROGRAM.exe [ARGS] | --bare\n");
    return 2;
  }
  const int runs = std::max(1, _wtoi(argv[1]));
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) command += L" " + std::wstring(argv[i]);
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      std::fprintf(stderr, "bench-window-start: cannot start the program\n");
      return 1;
    }
    Search s{pi.dwProcessId};
    while (!s.found) {
      EnumWindows(FindShown, reinterpret_cast<LPARAM>(&s));
      if (!s.found) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (s.found) PostMessageW(s.found, WM_CLOSE, 0, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("start to shown window, %d runs: min %.0f ms, median %.0f ms, max %.0f ms\n", runs, ms.front(),
              ms[ms.size() / 2], ms.back());
  return 0;
}
