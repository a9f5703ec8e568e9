// The window itself: its controls and menus as the user first sees them, their layout at the
// monitor's DPI, hints (tool tips and the status line), the gauge, and the message loop.
#include "win/Form1.h"

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "text/AccessibleNames.h"
#include "win/ControlIds.h"

namespace kwwin {
namespace {

// The artwork of the reset button and the window (src/res), shared with the Qt window.
#include "res/kilnwise.xpm"
#include "res/reset16.xpm"
#include "res/reset16_disabled.xpm"

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 440;
constexpr int kStatusHeight = 19;

struct Placement {
  int id;
  int left, top, width, height;
  bool stretches;
};

// Positions in the client area at 96 dpi, in tab order as far as the controls take the focus.
constexpr Placement kLayout[] = {
    {kButton2, 16, 32, 65, 25, false},      {kButton1, 88, 32, 89, 25, false},
    {kRadioGroup1, 288, 0, 198, 57, true},  {kRadioButton1, 304, 16, 65, 17, false},
    {kRadioButton2, 304, 32, 65, 17, false}, {kComboBox1, 184, 34, 97, 21, false},
    {kTxD, 16, 64, 470, 129, true},         {kStaticText1, 368, 199, 68, 17, false},
    {kMessages, 16, 216, 470, 177, true},   {kBbBR, 148, 2, 29, 25, false},
    {kLabel1, 16, 203, 73, 13, false},      {kCGauge, 16, 398, 470, 21, true},
};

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
    const char* row = xpm[1 + colours + y * height / size];
    for (int x = 0; x < size; ++x) {
      const auto key = static_cast<unsigned char>(row[x * width / size]);
      px[y * size + x] = transparent[key] ? 0 : palette[key];
    }
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

}  // namespace

Form1::Form1() = default;

Form1::~Form1() {
  CloseLinks();
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(boldFont_), static_cast<HGDIOBJ>(white_)}) {
    if (o) DeleteObject(o);
  }
  for (HICON i : {resetIcon_, resetDisabledIcon_, appIcon_, appIconSmall_}) {
    if (i) DestroyIcon(i);
  }
  if (resetImages_) ImageList_Destroy(resetImages_);
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  if (accessibility_) accessibility_->Release();
  if (taskbar_) taskbar_->Release();
  if (comReady_) CoUninitialize();
}

// What a screen reader says of the controls without a caption of their own, in the window's
// language (the others are read by their captions). Nothing visible changes.
void Form1::UpdateAccessibleNames() {
  if (!accessibility_ && comReady_) {
    CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                     reinterpret_cast<void**>(&accessibility_));
  }
  if (!accessibility_) return;
  auto name = [&](HWND control, NamedView view) {
    const std::wstring text = Wide(TextIn(AccessibleName(view), language_));
    accessibility_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, text.c_str());
  };
  name(Control(kBbBR), NamedView::ResetButton);
  name(Control(kComboBox1), NamedView::PortBox);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetComboBoxInfo(Control(kComboBox1), &info) && info.hwndItem) name(info.hwndItem, NamedView::PortBox);
  name(Control(kTxD), NamedView::FirmwareView);
  name(Control(kMessages), NamedView::Log);
  name(Control(kStaticText1), NamedView::Counter);
  name(Control(kCGauge), NamedView::Gauge);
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
  // The caption of the form description; FormCreate sets the program's own.
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"Form1", WS_OVERLAPPEDWINDOW,
                          CW_USEDEFAULT, CW_USEDEFAULT, 600, 500, nullptr, menu_, instance, this);
  if (!hwnd_) return false;
  // The test driver finds this window among others by the seam's number.
  if (seam_) SetPropW(hwnd_, kSeamProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(seamToken)));
  dpi_ = GetDpiForWindow(hwnd_);
  if (dpi_ == 0) dpi_ = 96;
  MakeFonts();
  BuildComponents();

  discovery_ = std::make_unique<kw::HidDiscovery>();
  kw::RunnerSetup setup;
  setup.discovery = discovery_.get();
  runner_ = std::make_unique<kw::Runner>(static_cast<kw::Presenter&>(*this), std::move(setup));
  waiter_ = std::make_unique<RunnerWaiter>(hwnd_, WM_APP + 1);
  FormCreate();
  UpdateAccessibleNames();
  LayOut();
  CentreOnScreen();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  FollowRunner();
  return true;
}

void Form1::BuildMenu() {
  menu_ = CreateMenu();
  auto popup = [&](int id, const wchar_t* caption) {
    HMENU m = CreatePopupMenu();
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_ID;
    mi.wID = static_cast<UINT>(id);
    mi.hSubMenu = m;
    mi.dwTypeData = const_cast<wchar_t*>(caption);
    InsertMenuItemW(menu_, GetMenuItemCount(menu_), TRUE, &mi);
    return m;
  };
  // A command's caption and its shortcut, shown right-aligned after a tab.
  auto item = [](HMENU m, int id, const wchar_t* caption, const wchar_t* shortcut, UINT state) {
    std::wstring text = caption;
    if (shortcut) text += std::wstring(L"\t") + shortcut;
    AppendMenuW(m, MF_STRING | state, static_cast<UINT_PTR>(id), text.c_str());
  };
  HMENU file = popup(kFile1, L"Файл");
  item(file, kOpen1, L"Открыть...", L"Ctrl+O", MF_ENABLED);
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);  // N1
  item(file, kExit1, L"Выход", L"Ctrl+X", MF_ENABLED);
  HMENU action = popup(kAction1, L"Действие");
  item(action, kProgramm1, L"Прошить", L"Ctrl+P", MF_GRAYED);
  AppendMenuW(action, MF_SEPARATOR, 0, nullptr);  // N2
  item(action, kReset1, L"Сброс", L"Ctrl+R", MF_GRAYED);
  HMENU language = popup(kLanguage1, L"Language");
  item(language, kRussian1, L"Русский", nullptr, MF_CHECKED);
  item(language, kEnglish1, L"English", nullptr, MF_UNCHECKED);
  HMENU help = popup(kHelp1, L"Помощь");
  item(help, kAbout1, L"О программе", nullptr, MF_ENABLED);

  ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'O', kOpen1},
                  {FVIRTKEY | FCONTROL, 'X', kExit1},
                  {FVIRTKEY | FCONTROL, 'P', kProgramm1},
                  {FVIRTKEY | FCONTROL, 'R', kReset1}};
  accelerators_ = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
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
  // Created in tab order.
  make(WC_BUTTONW, L"Загрузка", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, kButton2);
  HWND b1 = make(WC_BUTTONW, L"Прошивка", WS_TABSTOP | BS_PUSHBUTTON, kButton1);
  EnableWindow(b1, FALSE);
  // The group's frame lies under the radio buttons laid over it.
  HWND group = make(WC_BUTTONW, L"Программировать контроллер", BS_GROUPBOX, kRadioGroup1);
  make(WC_BUTTONW, L"пульта", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, kRadioButton1);
  make(WC_BUTTONW, L"печи", BS_AUTORADIOBUTTON, kRadioButton2);
  HWND combo = make(WC_COMBOBOXW, L"", WS_TABSTOP | WS_GROUP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kComboBox1);
  for (int i = 1; i <= 16; ++i) {
    const std::wstring name = L"COM" + std::to_wstring(i);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  SetWindowTextW(combo, L"Выбор порта");
  HWND txd = make(WC_EDITW, L"TxD",
                  WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                  kTxD, WS_EX_CLIENTEDGE);
  SendMessageW(txd, EM_SETLIMITTEXT, 0, 0);
  make(WC_STATICW, L"StaticText1", SS_LEFT | SS_NOPREFIX | SS_NOTIFY, kStaticText1);
  HWND messages = make(WC_EDITW, L"Messages",
                       WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                       kMessages, WS_EX_CLIENTEDGE);
  SendMessageW(messages, EM_SETLIMITTEXT, 0, 0);
  // The reset button's picture, with its own greyed image for the disabled state: an image list
  // of the button's states (normal, hot, pressed, disabled, default, stylus hot).
  make(WC_BUTTONW, L"", WS_TABSTOP | BS_PUSHBUTTON, kBbBR);
  MakeResetImages();
  make(WC_STATICW, L"Сообщения:", SS_LEFT | SS_NOTIFY, kLabel1);
  make(WC_STATICW, L"", SS_OWNERDRAW | SS_NOTIFY, kCGauge);
  HWND status = make(STATUSCLASSNAMEW, L"", 0, kStatusLine);
  SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  int parts[] = {-1};
  SendMessageW(status, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));

  // Hints: tool tips over the controls, and the status line through the loop (ShowHintUnder).
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_,
                             nullptr);
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
  SetHint(kMessages, L"Окно сообщений");
  SetHint(kButton2, L"Загрузить прошивку");
  SetHint(kButton1, L"Прошить устройство");
  SetHint(kRadioButton1, L"Программирование пульта");
  SetHint(kRadioButton2, L"Программирование печи");
  SetHint(kComboBox1, L"Выбор порта соединения");
  SetHint(kTxD, L"Файл прошивки");
  SetHint(kBbBR, L"Сброс контроллера");
}

// The reset button's picture at the monitor's scale, with its own greyed image for the disabled
// state: an image list of the button's states (normal, hot, pressed, disabled, default, stylus
// hot).
void Form1::MakeResetImages() {
  for (HICON* icon : {&resetIcon_, &resetDisabledIcon_}) {
    if (*icon) DestroyIcon(*icon);
  }
  const int size = Scaled(16);
  resetIcon_ = IconFromXpm(reset16, size);
  resetDisabledIcon_ = IconFromXpm(reset16_disabled, size);
  HIMAGELIST old = resetImages_;
  resetImages_ = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 6, 0);
  for (HICON icon : {resetIcon_, resetIcon_, resetIcon_, resetDisabledIcon_, resetIcon_, resetIcon_}) {
    ImageList_AddIcon(resetImages_, icon);
  }
  BUTTON_IMAGELIST images{resetImages_, {0, 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_CENTER};
  SendMessageW(Control(kBbBR), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
  if (old) ImageList_Destroy(old);
}

// The hint of a control: kept as a window property, and given to the tool tip (for a combo box
// also over its text field, which takes the mouse).
void Form1::SetHint(int id, const std::wstring& hint) {
  HWND control = Control(id);
  auto* old = static_cast<std::wstring*>(GetPropW(control, L"kwHint"));
  delete old;
  SetPropW(control, L"kwHint", new std::wstring(hint));
  std::vector<HWND> tools{control};
  if (id == kComboBox1) {
    COMBOBOXINFO info{};
  info.cbSize = sizeof info;
    if (GetComboBoxInfo(control, &info) && info.hwndItem) tools.push_back(info.hwndItem);
  }
  for (HWND tool : tools) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(tool);
    ti.lpszText = const_cast<wchar_t*>(hint.c_str());
    TTTOOLINFOW probe{};
    probe.cbSize = sizeof probe;
    probe.hwnd = hwnd_;
    probe.uId = ti.uId;
    if (!SendMessageW(tooltip_, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&probe))) {
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    } else {
      SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
}

std::wstring Form1::HintOf(HWND control) const {
  const auto* hint = static_cast<const std::wstring*>(GetPropW(control, L"kwHint"));
  return hint ? *hint : std::wstring();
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
      if (control && control != hwnd_ && GetDlgCtrlID(control) == kRadioGroup1) {
        for (int id : {kRadioButton1, kRadioButton2}) {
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
  SendMessageW(Control(kStatusLine), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(status_.c_str()));
}

void Form1::LayOut() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const int extra = client.right - Scaled(kClientWidth);
  HDWP dwp = BeginDeferWindowPos(static_cast<int>(std::size(kLayout)));
  for (const Placement& p : kLayout) {
    const int width = p.stretches ? std::max(0, Scaled(p.width) + extra) : Scaled(p.width);
    dwp = DeferWindowPos(dwp, Control(p.id), nullptr, Scaled(p.left), Scaled(p.top), width, Scaled(p.height),
                         SWP_NOZORDER | SWP_NOACTIVATE);
  }
  EndDeferWindowPos(dwp);
  HWND status = Control(kStatusLine);
  SendMessageW(status, SB_SETMINHEIGHT, static_cast<WPARAM>(Scaled(kStatusHeight) - 2 * GetSystemMetricsForDpi(SM_CYBORDER, dpi_)), 0);
  SendMessageW(status, WM_SIZE, 0, 0);
  // The combo box's list drops far enough to show some ports.
  SendMessageW(Control(kComboBox1), CB_SETMINVISIBLE, 16, 0);
  InvalidateRect(Control(kCGauge), nullptr, FALSE);
}

// The client area (501 x 440 at 96 dpi, the status line inside it) centred on the work area of
// the monitor the window is on.
void Form1::CentreOnScreen() {
  RECT r{0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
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
  const int missing = Scaled(kClientHeight) - client.bottom;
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

void Form1::SetGauge(unsigned percent) {
  if (percent == gauge_) return;
  gauge_ = percent;
  InvalidateRect(Control(kCGauge), nullptr, FALSE);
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

void Form1::EnableMenu(int id, bool on) { EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); }

void Form1::CheckMenu(int id, bool on) { CheckMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); }

int Form1::Box(const std::wstring& text, const std::wstring& caption, UINT style) {
  return MessageBoxW(hwnd_, text.c_str(), caption.c_str(), style);
}

LRESULT CALLBACK Form1::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // An exception from a handler is shown in an error box with the program's title, and the loop
  // goes on; it never unwinds through the system's frames.
  try {
    return self->Handle(msg, wp, lp);
  } catch (const std::exception& e) {
    MessageBoxW(hwnd, Wide(e.what()).c_str(), L"Kilnwise", MB_ICONERROR | MB_OK);
  } catch (...) {
    MessageBoxW(hwnd, L"", L"Kilnwise", MB_ICONERROR | MB_OK);
  }
  return 0;
}

// The task-bar button shows the transfer's progress as well (its title is the caption).
void Form1::TaskbarProgress(uint32_t done, uint32_t total, bool running) {
  if (!taskbar_) return;
  taskbar_->SetProgressState(hwnd_, running ? TBPF_NORMAL : TBPF_NOPROGRESS);
  if (running) taskbar_->SetProgressValue(hwnd_, done, total == 0 ? 1 : total);
}

LRESULT Form1::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbarCreated_ && msg != 0) {
    // The button exists now (and again after Explorer restarts).
    if (!taskbar_ && comReady_) {
      CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar_));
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
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (item->CtlID == kCGauge) {
        DrawGauge(*item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      // The read-only views are white, as text to read.
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      if (id == kTxD || id == kMessages) {
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(white_);
      }
      break;
    }
    case WM_SIZE:
      if (GetDlgItem(hwnd_, kStatusLine)) LayOut();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      MakeFonts();
      for (const Placement& p : kLayout) SendMessageW(Control(p.id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      SendMessageW(Control(kStatusLine), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      MakeResetImages();
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    }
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
      if (FormClose()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      CloseLinks();
      // The controls still exist here (not at WM_NCDESTROY): their hints are let go.
      for (const Placement& p : kLayout) delete static_cast<std::wstring*>(RemovePropW(Control(p.id), L"kwHint"));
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

int Form1::Run() {
  MSG msg;
  HWND combo = Control(kComboBox1);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  GetComboBoxInfo(combo, &info);
  HWND comboEdit = info.hwndItem;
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
    // Enter in the port box: the typed name is done.
    if (hwnd_ && msg.hwnd == comboEdit && (msg.message == WM_KEYDOWN || msg.message == WM_CHAR) &&
        msg.wParam == (msg.message == WM_KEYDOWN ? VK_RETURN : L'\r') && !SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) {
      if (msg.message == WM_KEYDOWN) TypedPortDone();
      continue;
    }
    if (hwnd_ && TranslateAcceleratorW(hwnd_, accelerators_, &msg)) continue;
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace kwwin
