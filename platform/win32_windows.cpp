// SPDX-License-Identifier: MIT
// The program's windows on Windows: the notice Form1 and the "!M" box, in plain Win32.
#include <windows.h>
// windows.h names MessageBoxW "MessageBox": the player has a class of that name.
#undef MessageBox

#include <string>

#include "platform/notice_window.h"
#include "platform/platform.h"

namespace quavlo {

namespace {

// Song text arrives as the file holds it, in Windows-1252.
std::wstring FromWindows1252(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::wstring FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

// While a window is open, a stop signal (Ctrl-C, the console closing) ends it: a thread timer
// looks for one ten times a second and posts WM_QUIT, which ends the notice's message loop and
// the modal loop of a message box alike.
class StopSignalWatch {
 public:
  StopSignalWatch() : timer_(SetTimer(nullptr, 0, 100, OnTimer)) {}
  ~StopSignalWatch() {
    KillTimer(nullptr, timer_);
    // The modal loop posts the WM_QUIT that ended it again; play goes on without it.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (PendingSignal() != 0) PostQuitMessage(0);
  }
  UINT_PTR timer_;
};

class Win32MessageBox : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view text) override {
    if (PendingSignal() != 0) return;
    const StopSignalWatch watch;
    MessageBoxW(nullptr, FromWindows1252(text).c_str(), L"!M",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
};

// The notice's layout in twips (1/1440 inch) from the top left of the client area, turned
// into pixels at the system's dots per inch.
struct Place {
  int left, top, width, height;
};
constexpr int kClientWidth = 4065;
constexpr int kClientHeight = 1140;
constexpr Place kLabel1{0, 0, 4095, 375};
constexpr Place kText1{0, 480, 4095, 285};
constexpr Place kCommand2{1440, 840, 1215, 255};
constexpr Place kCommand1{0, 1200, 4095, 375};  // below the client area: reached by keyboard only

constexpr int kStopId = 1;   // Command1
constexpr int kCloseId = 2;  // Command2

constexpr const wchar_t* kFormClass = L"QuavloForm1";

struct Dpi {
  int x = 96, y = 96;
  int X(int twips) const { return MulDiv(twips, x, 1440); }
  int Y(int twips) const { return MulDiv(twips, y, 1440); }
};

Dpi SystemDpi() {
  Dpi dpi;
  if (HDC screen = GetDC(nullptr)) {
    dpi.x = GetDeviceCaps(screen, LOGPIXELSX);
    dpi.y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

struct FormState {
  HWND text1 = nullptr;
  HBRUSH textBackground = nullptr;
  bool done = false;
  NoticeChoice choice = NoticeChoice::kClose;
};

FormState* StateOf(HWND window) {
  return reinterpret_cast<FormState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void End(HWND window, NoticeChoice choice) {
  if (FormState* st = StateOf(window)) {
    st->choice = choice;
    st->done = true;
  }
  DestroyWindow(window);
}

LRESULT CALLBACK FormProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kStopId) {
        End(window, NoticeChoice::kStop);
        return 0;
      }
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kCloseId) {
        End(window, NoticeChoice::kClose);
        return 0;
      }
      break;
    case DM_GETDEFID: {
      // Enter presses the button that has the focus, as in a dialog.
      const HWND focus = GetFocus();
      const int id = focus ? GetDlgCtrlID(focus) : 0;
      if (id == kStopId || id == kCloseId) return MAKELRESULT(id, DC_HASDEFID);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // The address box is read-only but looks like a text box: the window's colours.
      FormState* st = StateOf(window);
      if (st && reinterpret_cast<HWND>(lp) == st->text1) {
        const HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(st->textBackground);
      }
      break;
    }
    case WM_CLOSE:
      End(window, NoticeChoice::kClose);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

class Win32Notice : public Notice {
 public:
  NoticeChoice Show(std::string_view title, std::string_view address) override {
    if (PendingSignal() != 0) return NoticeChoice::kClose;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);

    const Dpi dpi = SystemDpi();
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;  // fixed single, no min/max
    RECT frame{0, 0, dpi.X(kClientWidth), dpi.Y(kClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    FormState st;
    st.textBackground = GetSysColorBrush(COLOR_WINDOW);
    const HWND form = CreateWindowExW(0, kFormClass, FromWindows1252(title).c_str(), style, left,
                                      top, width, height, nullptr, nullptr, instance, nullptr);
    if (!form) {
      PrintNotice(address);  // no window to be had: the notice goes to stderr
      return NoticeChoice::kClose;
    }
    SetWindowLongPtrW(form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&st));

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      font = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    // Created in the tab order: Command1, Label1, Text1, Command2.
    auto control = [&](const wchar_t* kind, const std::wstring& text, DWORD controlStyle,
                       DWORD exStyle, const Place& at, int id) {
      const HWND h =
          CreateWindowExW(exStyle, kind, text.c_str(), WS_CHILD | WS_VISIBLE | controlStyle,
                          dpi.X(at.left), dpi.Y(at.top), dpi.X(at.width), dpi.Y(at.height), form,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      return h;
    };
    const HWND command1 =
        control(L"BUTTON", L"Stop", WS_TABSTOP | BS_PUSHBUTTON, 0, kCommand1, kStopId);
    control(L"STATIC", FromUtf8(kNoticeText), SS_LEFT | SS_NOPREFIX, 0, kLabel1, 0);
    st.text1 = control(L"EDIT", FromUtf8(address), WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL,
                       WS_EX_CLIENTEDGE, kText1, 0);
    control(L"BUTTON", L"Close", WS_TABSTOP | BS_PUSHBUTTON, 0, kCommand2, kCloseId);

    ShowWindow(form, SW_SHOWNORMAL);
    UpdateWindow(form);
    SetForegroundWindow(form);
    SetFocus(command1);

    {
      const StopSignalWatch watch;
      MSG msg;
      while (!st.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (!st.done) DestroyWindow(form);  // ended by a stop signal: as the Close button
    if (font != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(font);
    return st.choice;
  }
};

class Win32Windows : public Windows {
 public:
  MessageBox& Messages() override { return box_; }
  Notice& NoticeWindow() override { return notice_; }

 private:
  Win32MessageBox box_;
  Win32Notice notice_;
};

}  // namespace

std::unique_ptr<Windows> OpenWindows(std::string&) {
  // Sizes in pixels at the system's real dots per inch, not at a scaled 96.
  SetProcessDPIAware();
  return std::make_unique<Win32Windows>();
}

}  // namespace quavlo
