// The window itself: its controls and menus made from the control table, their layout at the
// monitor's DPI, hints (tool tips and the status line), the gauge, the keyboard and the focus,
// and the message loop.
#include "win/Form1.h"

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "win/ControlIds.h"

namespace kwwin {
namespace {

using kw::ControlId;
using kw::ControlKind;

// The window's icon (src/res), shared with the Qt window.
#include "res/kilnwise.xpm"

// A control's or command's number in this window (ControlIds.h), found by its name.
int WinId(ControlId id) {
  const char* name = kw::Spec(id).name;
  for (const Named& n : kNames) {
    if (std::strcmp(n.name, name) == 0) return n.id;
  }
  return 0;
}

bool IsMenuItem(const kw::ControlSpec& c) {
  return c.kind == ControlKind::MenuHeading || c.kind == ControlKind::MenuCommand;
}

// A square icon of size pixels, each pixel (premultiplied ARGB) from pixel(x, y).
template <typename Pixel>
HICON IconOfPixels(int size, Pixel pixel) {
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = size;
  h.bV5Height = -size;
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) px[y * size + x] = pixel(x, y);
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

// An XPM picture (one character a pixel) as an icon; "None" is transparent.
HICON IconFromXpm(const char* const* xpm, int size) {
  int width = 0, height = 0, colours = 0, chars = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) != 4 || chars != 1) return nullptr;
  uint32_t palette[256] = {};
  bool transparent[256] = {};
  for (int i = 0; i < colours; ++i) {
    const char* line = xpm[1 + i];
    const auto key = static_cast<unsigned char>(line[0]);
    const char* c = std::strstr(line + 1, "c ");
    if (!c) continue;
    c += 2;
    unsigned rgb = 0;
    if (*c == '#' && std::sscanf(c + 1, "%x", &rgb) == 1) {
      palette[key] = 0xFF000000u | rgb;
    } else {
      transparent[key] = true;
    }
  }
  return IconOfPixels(size, [&](int x, int y) {
    const auto key = static_cast<unsigned char>(xpm[1 + colours + y * height / size][x * width / size]);
    return transparent[key] ? 0u : palette[key];
  });
}

// The reset button's picture, drawn at any size from its shape, so that it is as sharp at 200 %
// as at 100 %: a ring open at the upper right, dark outside and light inside, and the red head
// of an arrow at its open end (reset16.xpm is the same picture as 16 pixels). Each pixel is the
// share of 8 x 8 samples that the shape covers.
HICON ResetIcon(int size, bool disabled) {
  struct Rgb {
    double r, g, b;
  };
  const Rgb dark = disabled ? Rgb{0x8C, 0x8C, 0x8C} : Rgb{0x1E, 0x5A, 0xA8};
  const Rgb light = disabled ? Rgb{0xB4, 0xB4, 0xB4} : Rgb{0x4F, 0x8F, 0xE0};
  const Rgb red = disabled ? Rgb{0xA0, 0xA0, 0xA0} : Rgb{0xC8, 0x28, 0x1E};
  constexpr double kPi = 3.14159265358979323846;
  // In the 16-unit square of the small picture.
  auto sample = [&](double x, double y) -> const Rgb* {
    // The arrowhead: its corners at the ring's open end.
    const double ax[3] = {15.3, 15.3, 10.6}, ay[3] = {1.6, 6.6, 6.6};
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      const double cross = (ax[j] - ax[i]) * (y - ay[i]) - (ay[j] - ay[i]) * (x - ax[i]);
      inside = inside && cross >= 0;
    }
    if (inside) return &red;
    const double dx = x - 8, dy = 8 - y;
    const double d = std::sqrt(dx * dx + dy * dy);
    double angle = std::atan2(dy, dx) * 180 / kPi;  // 0 to the right, 90 up
    if (angle < 0) angle += 360;
    // Open from just below the right to the arrowhead.
    if (angle > 55 && angle < 350 && d >= 5.0 && d <= 7.4) return d >= 6.2 ? &dark : &light;
    return nullptr;
  };
  constexpr int kSamples = 8;
  return IconOfPixels(size, [&](int x, int y) {
    double r = 0, g = 0, b = 0;
    int covered = 0;
    for (int sy = 0; sy < kSamples; ++sy) {
      for (int sx = 0; sx < kSamples; ++sx) {
        const double u = (x + (sx + 0.5) / kSamples) * 16.0 / size;
        const double v = (y + (sy + 0.5) / kSamples) * 16.0 / size;
        if (const Rgb* c = sample(u, v)) {
          r += c->r, g += c->g, b += c->b;
          ++covered;
        }
      }
    }
    const double total = kSamples * kSamples;
    const auto alpha = static_cast<uint32_t>(covered * 255.0 / total + 0.5);
    // Premultiplied, as the image list and the button draw it.
    auto channel = [&](double sum) { return static_cast<uint32_t>(sum / total + 0.5); };
    return alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
  });
}

}  // namespace

Form1::Form1() = default;

Form1::~Form1() {
  CloseLinks();
  form_.reset();
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(boldFont_), static_cast<HGDIOBJ>(white_)}) {
    if (o) DeleteObject(o);
  }
  for (HICON i : {resetIcon_, resetDisabledIcon_, appIcon_, appIconSmall_}) {
    if (i) DestroyIcon(i);
  }
  if (resetImages_) ImageList_Destroy(resetImages_);
  if (accessibility_) accessibility_->Release();
  if (taskbar_) taskbar_->Release();
  if (comReady_) CoUninitialize();
}

HWND Form1::Control(ControlId id) const { return GetDlgItem(hwnd_, WinId(id)); }

HWND Form1::PortEdit() const {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  return GetComboBoxInfo(Control(ControlId::ComboBox1), &info) ? info.hwndItem : nullptr;
}

std::optional<ControlId> Form1::ControlOf(HWND h) const {
  while (h && h != hwnd_ && GetParent(h) != hwnd_) h = GetParent(h);
  if (!h || h == hwnd_) return std::nullopt;
  const int id = GetDlgCtrlID(h);
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (!IsMenuItem(c) && WinId(c.id) == id) return c.id;
  }
  return std::nullopt;
}

bool Form1::Create(HINSTANCE instance, int show) {
  instance_ = instance;
  // One apartment for the GUI thread: the file dialog and the accessibility services use COM.
  comReady_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  wchar_t seam[16] = {};
  const unsigned long seamToken = GetEnvironmentVariableW(kSeamVariable, seam, 16) ? wcstoul(seam, nullptr, 10) : 0;
  seam_ = seamToken != 0;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&icc);
  if (comReady_) {
    CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                     reinterpret_cast<void**>(&accessibility_));
  }

  appIcon_ = IconFromXpm(kilnwise32, GetSystemMetrics(SM_CXICON));
  appIconSmall_ = IconFromXpm(kilnwise32, GetSystemMetrics(SM_CXSMICON));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = appIcon_;
  wc.hIconSm = appIconSmall_;
  if (!RegisterClassExW(&wc)) return false;
  white_ = CreateSolidBrush(RGB(255, 255, 255));

  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  BuildMenu();
  // The caption of the form description; the model sets the program's own.
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"Form1", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, 600, 500, nullptr, menu_, instance, this);
  if (!hwnd_) return false;
  // The test driver finds this window among others by the seam's number.
  if (seam_) SetPropW(hwnd_, kSeamProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(seamToken)));
  dpi_ = GetDpiForWindow(hwnd_);
  if (dpi_ == 0) dpi_ = 96;
  MakeFonts();
  BuildComponents();

  discovery_ = std::make_unique<kw::HidDiscovery>();
  kw::FormSetup setup;
  setup.runner.discovery = discovery_.get();
  waiter_ = std::make_unique<RunnerWaiter>(hwnd_, WM_APP + 1);
  form_ = std::make_unique<kw::Form>(*this, std::move(setup));
  form_->Start();
  WriteVersionRecord();
  LayOut();
  CentreOnScreen();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

void Form1::BuildMenu() {
  menu_ = CreateMenu();
  HMENU popup = nullptr;
  for (const kw::ControlSpec& c : kw::Controls()) {
    const std::wstring caption = Wide(c.startText);
    if (c.kind == ControlKind::MenuHeading) {
      popup = CreatePopupMenu();
      MENUITEMINFOW mi{};
      mi.cbSize = sizeof mi;
      mi.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_ID;
      mi.wID = static_cast<UINT>(WinId(c.id));
      mi.hSubMenu = popup;
      mi.dwTypeData = const_cast<wchar_t*>(caption.c_str());
      InsertMenuItemW(menu_, GetMenuItemCount(menu_), TRUE, &mi);
    } else if (c.kind == ControlKind::MenuCommand && popup) {
      // The form description's separators: N1 before Exit1, N2 before Reset1.
      if (c.id == ControlId::Exit1 || c.id == ControlId::Reset1) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      // A command's caption and its shortcut, shown right-aligned after a tab.
      std::wstring text = caption;
      if (c.shortcut) text += L"\t" + Wide(c.shortcut);
      AppendMenuW(popup, MF_STRING | (c.startEnabled ? MF_ENABLED : MF_GRAYED) | (c.startChecked ? MF_CHECKED : 0),
                  static_cast<UINT_PTR>(WinId(c.id)), text.c_str());
    }
  }
}

void Form1::MakeFonts() {
  for (HFONT* f : {&font_, &boldFont_}) {
    if (*f) DeleteObject(*f);
    *f = nullptr;
  }
  // Verdana, 11 pixels high at 96 dpi, Cyrillic.
  LOGFONTW lf{};
  lf.lfHeight = -Scaled(11);
  lf.lfCharSet = RUSSIAN_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  wcscpy(lf.lfFaceName, L"Verdana");
  font_ = CreateFontIndirectW(&lf);
  lf.lfWeight = FW_BOLD;
  boldFont_ = CreateFontIndirectW(&lf);
}

void Form1::BuildComponents() {
  auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 10, 10, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
  };
  // In the table's order, which is the tab order as far as the controls take the focus; a run
  // of radio buttons on one tab stop is one group, moved through with the arrow keys.
  int lastTab = -1;
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (IsMenuItem(c)) continue;
    const int id = WinId(c.id);
    const std::wstring text = Wide(c.startText);
    const DWORD stop = c.tabIndex >= 0 ? WS_TABSTOP : 0;
    const DWORD group = c.tabIndex >= 0 && c.tabIndex != lastTab ? WS_GROUP : 0;
    if (c.tabIndex >= 0) lastTab = c.tabIndex;
    switch (c.kind) {
      case ControlKind::Button:
      case ControlKind::PictureButton:
        make(WC_BUTTONW, text.c_str(), stop | group | BS_PUSHBUTTON, id);
        break;
      case ControlKind::GroupBox:
        make(WC_BUTTONW, text.c_str(), BS_GROUPBOX, id);
        break;
      case ControlKind::RadioButton:
        make(WC_BUTTONW, text.c_str(), (group ? WS_TABSTOP | WS_GROUP : 0) | BS_AUTORADIOBUTTON, id);
        break;
      case ControlKind::ComboBox: {
        // Its start list comes from the model when it starts.
        HWND combo = make(WC_COMBOBOXW, L"", stop | group | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, id);
        SetWindowTextW(combo, text.c_str());
        break;
      }
      case ControlKind::TextView: {
        HWND view = make(WC_EDITW, L"",
                         stop | group | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
                             ES_AUTOVSCROLL,
                         id, WS_EX_CLIENTEDGE);
        SendMessageW(view, EM_SETLIMITTEXT, 0, 0);
        break;
      }
      case ControlKind::Counter:
        make(WC_STATICW, text.c_str(), SS_LEFT | SS_NOPREFIX | SS_NOTIFY, id);
        break;
      case ControlKind::Label:
        make(WC_STATICW, text.c_str(), SS_LEFT | SS_NOTIFY, id);
        break;
      case ControlKind::Gauge:
        make(WC_STATICW, L"", SS_OWNERDRAW | SS_NOTIFY, id);
        break;
      case ControlKind::StatusBar: {
        HWND status = make(STATUSCLASSNAMEW, L"", 0, id);
        int parts[] = {-1};
        SendMessageW(status, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
        break;
      }
      default:
        break;
    }
  }
  MakeResetImages();
  // The group's frame lies under the radio buttons laid over it.
  SetWindowPos(Control(ControlId::RadioGroup1), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  // Hints: tool tips over the controls, and the status line through the loop (ShowHintUnder).
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_,
                             nullptr);
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
}

// The reset button's picture at the monitor's scale, drawn at that size, with its own greyed image for the disabled
// state: an image list of the button's states (normal, hot, pressed, disabled, default, stylus
// hot).
void Form1::MakeResetImages() {
  for (HICON* icon : {&resetIcon_, &resetDisabledIcon_}) {
    if (*icon) DestroyIcon(*icon);
  }
  const int size = Scaled(16);
  resetIcon_ = ResetIcon(size, false);
  resetDisabledIcon_ = ResetIcon(size, true);
  HIMAGELIST old = resetImages_;
  resetImages_ = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 6, 0);
  for (HICON icon : {resetIcon_, resetIcon_, resetIcon_, resetDisabledIcon_, resetIcon_, resetIcon_}) {
    ImageList_AddIcon(resetImages_, icon);
  }
  BUTTON_IMAGELIST images{resetImages_, {0, 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_CENTER};
  SendMessageW(Control(ControlId::bbBR), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
  if (old) ImageList_Destroy(old);
}

std::wstring Form1::HintOf(HWND control) const {
  const std::optional<ControlId> id = ControlOf(control);
  const auto it = id ? hints_.find(*id) : hints_.end();
  return it == hints_.end() ? std::wstring() : it->second;
}

// The status line shows the hint of the control under the pointer (empty over one without a
// hint, over the bare window and outside it).
void Form1::ShowHintUnder(HWND hwnd, POINT screen) {
  std::wstring hint;
  if (hwnd && (hwnd == hwnd_ || IsChild(hwnd_, hwnd))) {
    HWND control = hwnd;
    while (control && control != hwnd_ && GetParent(control) != hwnd_) control = GetParent(control);
    if (control == hwnd_) {
      // Over the window's own area, or over a disabled control, which takes no mouse.
      POINT client = screen;
      ScreenToClient(hwnd_, &client);
      control = ChildWindowFromPointEx(hwnd_, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
      // The group's frame is no control under the pointer where a radio button lies over it.
      if (control && control != hwnd_ && control == Control(ControlId::RadioGroup1)) {
        for (ControlId id : {ControlId::RadioButton1, ControlId::RadioButton2}) {
          RECT r;
          GetWindowRect(Control(id), &r);
          if (PtInRect(&r, screen)) control = Control(id);
        }
      }
    }
    if (control && control != hwnd_) hint = HintOf(control);
  }
  SetStatus(hint);
}

void Form1::SetStatus(const std::wstring& text) {
  if (text == status_) return;
  status_ = text;
  SendMessageW(Control(ControlId::StatusLine), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(status_.c_str()));
}

// Each control where the table puts it at the window's DPI, its edges scaled so that neighbours
// that touch at 96 dpi still touch; the stretching ones keep their distance to the right edge.
void Form1::LayOut() {
  RECT client;
  GetClientRect(hwnd_, &client);
  // The group's frame is drawn anew where it was and where it is now: it paints its frame
  // only, so a line at its old right edge would stay.
  HWND groupBox = Control(ControlId::RadioGroup1);
  RECT before;
  GetWindowRect(groupBox, &before);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&before), 2);
  HDWP dwp = BeginDeferWindowPos(static_cast<int>(kw::Controls().size()));
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (IsMenuItem(c) || c.kind == ControlKind::StatusBar) continue;
    const kw::Rect r = kw::LaidOut(c, dpi_, client.right);
    dwp = DeferWindowPos(dwp, Control(c.id), nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  EndDeferWindowPos(dwp);
  HWND status = Control(ControlId::StatusLine);
  SendMessageW(status, SB_SETMINHEIGHT,
               static_cast<WPARAM>(Scaled(kw::kStatusHeight) - 2 * GetSystemMetricsForDpi(SM_CYBORDER, dpi_)), 0);
  SendMessageW(status, WM_SIZE, 0, 0);
  // Its size grip is drawn anew at the new corner, not left at the old one.
  InvalidateRect(status, nullptr, TRUE);
  // The combo box's list drops far enough to show some ports.
  SendMessageW(Control(ControlId::ComboBox1), CB_SETMINVISIBLE, 16, 0);
  InvalidateRect(Control(ControlId::CGauge), nullptr, FALSE);
  RECT after;
  GetWindowRect(groupBox, &after);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&after), 2);
  RECT both;
  UnionRect(&both, &before, &after);
  RedrawWindow(hwnd_, &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The client area (at 96 dpi as the table gives it, the status line inside it) centred on the
// work area of the monitor the window is on.
void Form1::CentreOnScreen() {
  RECT r{0, 0, Scaled(kw::kClientWidth), Scaled(kw::kClientHeight)};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), TRUE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int x = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2;
  const int y = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that wraps takes more room than the adjustment knew: the client area is made
  // whole again.
  RECT client;
  GetClientRect(hwnd_, &client);
  const int missing = Scaled(kw::kClientHeight) - client.bottom;
  if (missing > 0) SetWindowPos(hwnd_, nullptr, x, y - missing / 2, w, h + missing, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The percentage gauge: a white field in a grey frame, the done part blue, the percentage in
// bold in the middle, white where it lies on the bar and black elsewhere.
void Form1::DrawGauge(const DRAWITEMSTRUCT& item) {
  const RECT r = item.rcItem;
  HDC dc = item.hDC;
  HBRUSH frame = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
  FrameRect(dc, &r, frame);
  DeleteObject(frame);
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  const int done = inner.left + MulDiv(inner.right - inner.left, static_cast<int>(gauge_), 100);
  RECT bar{inner.left, inner.top, done, inner.bottom};
  RECT rest{done, inner.top, inner.right, inner.bottom};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &bar, blue);
  DeleteObject(blue);
  FillRect(dc, &rest, white_);
  const std::wstring text = std::to_wstring(gauge_) + L"%";
  HGDIOBJ old = SelectObject(dc, boldFont_);
  SetBkMode(dc, TRANSPARENT);
  for (const auto& [part, colour] : {std::pair{bar, RGB(255, 255, 255)}, std::pair{rest, RGB(0, 0, 0)}}) {
    if (part.right <= part.left) continue;
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
    SetTextColor(dc, colour);
    RECT t = inner;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RestoreDC(dc, saved);
  }
  SelectObject(dc, old);
}

void Form1::SetMenuCaption(int id, const std::wstring& caption) {
  // The shortcut stays after its tab.
  std::wstring text = caption;
  const std::wstring old = [&] {
    wchar_t buf[256] = {};
    GetMenuStringW(menu_, static_cast<UINT>(id), buf, 256, MF_BYCOMMAND);
    return std::wstring(buf);
  }();
  const size_t tab = old.find(L'\t');
  if (tab != std::wstring::npos) text += old.substr(tab);
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_STRING;
  mi.dwTypeData = text.data();
  SetMenuItemInfoW(menu_, static_cast<UINT>(id), FALSE, &mi);
}

std::wstring Form1::MenuCaption(int id) const {
  wchar_t buf[256] = {};
  GetMenuStringW(menu_, static_cast<UINT>(id), buf, 256, MF_BYCOMMAND);
  std::wstring text = buf;
  const size_t tab = text.find(L'\t');
  return tab == std::wstring::npos ? text : text.substr(0, tab);
}

LRESULT CALLBACK Form1::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // An exception from a handler is shown in an error box with the application's title, and the
  // loop goes on; it never unwinds through the system's frames.
  try {
    return self->Handle(msg, wp, lp);
  } catch (const std::exception& e) {
    self->ShowError(e.what());
  } catch (...) {
    self->ShowError("");
  }
  return 0;
}

LRESULT Form1::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbarCreated_ && msg != 0) {
    // The button exists now (and again after Explorer restarts).
    if (!taskbar_ && comReady_) {
      CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                       reinterpret_cast<void**>(&taskbar_));
      if (taskbar_ && FAILED(taskbar_->HrInit())) {
        taskbar_->Release();
        taskbar_ = nullptr;
      }
    }
    return 0;
  }
  switch (msg) {
    case WM_APP + 1:
      ServiceRunner();
      return 0;
    case WM_APP + 2:
      // The test seam's exception, raised in a handler as a fault would be.
      if (!seamError_.empty()) throw std::runtime_error(std::exchange(seamError_, std::string()));
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (static_cast<int>(item->CtlID) == WinId(ControlId::CGauge)) {
        DrawGauge(*item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      // The read-only views are white, as text to read.
      const std::optional<ControlId> id = ControlOf(reinterpret_cast<HWND>(lp));
      if (id && kw::Spec(*id).kind == ControlKind::TextView) {
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(white_);
      }
      break;
    }
    case WM_SIZE:
      if (Control(ControlId::StatusLine)) LayOut();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      MakeFonts();
      for (const kw::ControlSpec& c : kw::Controls()) {
        if (!IsMenuItem(c)) SendMessageW(Control(c.id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      }
      MakeResetImages();
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    }
    case WM_ACTIVATE:
      // As a dialog does: the focus is kept while another window is active, and given back.
      if (LOWORD(wp) == WA_INACTIVE) {
        SaveFocus();
      } else if (!HIWORD(wp)) {
        RestoreFocus();
      }
      return 0;
    case WM_ENTERMENULOOP:
      inMenu_ = true;
      break;
    case WM_EXITMENULOOP:
      inMenu_ = false;
      break;
    case WM_ENTERSIZEMOVE:
      inSizeMove_ = true;
      break;
    case WM_EXITSIZEMOVE:
      inSizeMove_ = false;
      break;
    case WM_MOUSELEAVE:
      SetStatus(L"");
      return 0;
    case WM_COPYDATA:
      return seam_ && Seam(*reinterpret_cast<const COPYDATASTRUCT*>(lp)) ? TRUE : FALSE;
    case WM_CLOSE:
      if (!form_ || form_->RequestClose()) {
        CloseLinks();
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      CloseLinks();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      RemovePropW(hwnd_, kSeamProperty);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---------------------------------------------------------------------------------------------
// The keyboard and the focus

bool Form1::OnKey(const MSG& msg) {
  kw::KeyChord chord;
  const WPARAM vk = msg.wParam;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    chord.key = static_cast<char32_t>(vk);
  } else if (vk == VK_ESCAPE) {
    chord.key = kw::KeyChord::Escape;
  } else if (vk == VK_RETURN) {
    chord.key = kw::KeyChord::Enter;
  } else if (vk == VK_TAB) {
    chord.key = kw::KeyChord::Tab;
  } else if (vk == VK_DELETE) {
    chord.key = kw::KeyChord::Delete;
  } else if (vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT) {
    // The arrow keys move between the target buttons and choose; the dialog manager's way of
    // moving (WM_NEXTDLGCTL) is lost on a window that is no dialog. Elsewhere they are the
    // control's own.
    const std::optional<ControlId> at = ControlOf(msg.hwnd);
    if (!at || kw::Spec(*at).kind != ControlKind::RadioButton) return false;
    const bool back = vk == VK_UP || vk == VK_LEFT;
    std::vector<HWND> pair;
    for (const kw::ControlSpec& c : kw::Controls()) {
      if (c.kind == ControlKind::RadioButton && c.tabIndex == kw::Spec(*at).tabIndex) pair.push_back(Control(c.id));
    }
    const auto self = std::find(pair.begin(), pair.end(), Control(*at));
    const size_t n = pair.size(), i = static_cast<size_t>(self - pair.begin());
    for (size_t step = 1; step < n; ++step) {
      HWND next = pair[(i + (back ? n - step : step)) % n];
      if (!IsWindowEnabled(next)) continue;
      SetFocus(next);
      SendMessageW(next, BM_CLICK, 0, 0);
      break;
    }
    return true;
  } else {
    return false;  // the rest: the control's own, or the dialog manager's
  }
  chord.ctrl = GetKeyState(VK_CONTROL) < 0;
  chord.shift = GetKeyState(VK_SHIFT) < 0;
  chord.alt = msg.message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
  // Keys that reach the window itself (no control has the focus) are the status line's: none
  // of its own.
  const std::optional<ControlId> at = ControlOf(msg.hwnd);
  HWND combo = Control(ControlId::ComboBox1);
  const bool listOpen = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
  const kw::KeyAction action = form_->OnKey(at.value_or(ControlId::StatusLine), chord, listOpen);
  switch (action.kind) {
    case kw::KeyAction::Command:
      form_->Activate(action.target);
      return true;
    case kw::KeyAction::Swallow:
      return true;
    case kw::KeyAction::Enter:
      form_->PortEntered(Utf8(TextOf(combo)));
      PortTried();
      return true;
    case kw::KeyAction::Native:
      if (chord.key == kw::KeyChord::Tab && !chord.ctrl && !chord.alt) {
        MoveFocus(at, chord.shift);
        return true;
      }
      if (listOpen && (chord.key == kw::KeyChord::Escape || chord.key == kw::KeyChord::Enter)) {
        // The open list's own keys, which the dialog manager would take for the window: Esc
        // closes the list, Enter chooses the name it shows.
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        if (chord.key == kw::KeyChord::Enter) OnCommand(WinId(ControlId::ComboBox1), CBN_SELENDOK, combo);
        return true;
      }
      return false;
  }
  return false;
}

// A stop of the tab order as a window: the control, or of a run of radio buttons the checked
// one, else the first; none when it cannot take the focus now.
HWND Form1::StopWindow(ControlId stop) const {
  const int tab = kw::Spec(stop).tabIndex;
  HWND first = nullptr;
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (c.tabIndex != tab || IsMenuItem(c)) continue;
    HWND h = Control(c.id);
    if (!IsWindowEnabled(h) || !IsWindowVisible(h)) continue;
    if (c.kind == ControlKind::RadioButton && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) return h;
    if (!first) first = h;
  }
  return first;
}

void Form1::MoveFocus(std::optional<ControlId> from, bool back) {
  const std::span<const ControlId> order = kw::TabOrder();
  const int n = static_cast<int>(order.size());
  int at = back ? n : -1;
  if (from) {
    for (int i = 0; i < n; ++i) {
      if (kw::Spec(order[static_cast<size_t>(i)]).tabIndex == kw::Spec(*from).tabIndex) at = i;
    }
  }
  for (int step = 1; step <= n; ++step) {
    const int i = ((at + (back ? -step : step)) % n + n) % n;
    if (HWND h = StopWindow(order[static_cast<size_t>(i)])) {
      Focus(h);
      return;
    }
  }
}

void Form1::Focus(HWND control) {
  SetFocus(control);
  // Tabbing into the port box selects its text, as the dialog manager does.
  if (control == Control(ControlId::ComboBox1)) SendMessageW(control, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

void Form1::SaveFocus() {
  HWND focus = GetFocus();
  if (focus && IsChild(hwnd_, focus)) {
    const std::optional<ControlId> id = ControlOf(focus);
    if (id) lastFocus_ = Control(*id);
  }
}

void Form1::RestoreFocus() {
  if (lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) && IsWindowVisible(lastFocus_)) {
    SetFocus(lastFocus_);
  } else {
    MoveFocus(std::nullopt, false);
  }
}

int Form1::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (hwnd_ && (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE)) {
      POINT screen;
      GetCursorPos(&screen);
      if (msg.message == WM_MOUSEMOVE) {
        ShowHintUnder(msg.hwnd, screen);
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd_, 0};
        if (msg.hwnd == hwnd_) TrackMouseEvent(&tme);
      } else {
        SetStatus(L"");
      }
    }
    if (hwnd_ && msg.message == WM_MOUSELEAVE && msg.hwnd != hwnd_) {
      POINT screen;
      GetCursorPos(&screen);
      ShowHintUnder(WindowFromPoint(screen), screen);
    }
    const bool ours = hwnd_ && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd));
    if (ours && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)) {
      try {
        if (OnKey(msg)) continue;
      } catch (const std::exception& e) {
        ShowError(e.what());
        continue;
      }
    }
    // The characters of the keys acted on above, when they come on their own (another program
    // posts them): Enter and Esc type nothing in the port box.
    if (ours && msg.message == WM_CHAR && (msg.wParam == L'\r' || msg.wParam == 0x1B) && msg.hwnd == PortEdit() &&
        !SendMessageW(Control(ControlId::ComboBox1), CB_GETDROPPEDSTATE, 0, 0)) {
      continue;
    }
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace kwwin
