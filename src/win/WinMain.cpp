// Process entry of kilnwise.exe: the main window and its message loop. An exception that escapes
// is shown in an error box with the program's title, and the process still returns 0.
#include "win/Form1.h"

#include <exception>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  try {
    kwwin::Form1 form;
    if (!form.Create(instance, show)) return 0;
    return form.Run();
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, kwwin::Wide(e.what()).c_str(), L"Kilnwise", MB_ICONERROR | MB_OK);
  } catch (...) {
    MessageBoxW(nullptr, L"", L"Kilnwise", MB_ICONERROR | MB_OK);
  }
  return 0;
}
