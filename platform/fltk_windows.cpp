// SPDX-License-Identifier: MIT
// The program's windows with FLTK on X11: the notice Form1 and the "!M" box.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/notice_window.h"
#include "platform/platform.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

// The controls take the size of a dialog font at 96 dots per inch, which the notice's layout
// (a 25-pixel label for two lines of text) is made for.
constexpr int kFontSize = 10;

// A button that runs its callback on Enter or Space while it has the focus, as a dialog's
// push button does.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h, const char* label) : Fl_Button(x, y, w, h, label) {
    labelsize(kFontSize);
  }
  int handle(int event) override {
    if (event == FL_KEYBOARD && Fl::focus() == this) {
      const int key = Fl::event_key();
      const bool plain = (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0;
      if (plain && (key == FL_Enter || key == FL_KP_Enter || key == ' ')) {
        do_callback();
        return 1;
      }
    }
    return Fl_Button::handle(event);
  }
};

// Text drawn as it stands: no "@" symbols and no "&" shortcuts, which labels would make of
// song text.
class PlainText : public Fl_Widget {
 public:
  PlainText(int x, int y, int w, int h, std::string text)
      : Fl_Widget(x, y, w, h), text_(std::move(text)) {}
  void draw() override {
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    fl_draw(text_.c_str(), x(), y(), w(), h(),
            FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP, nullptr, 0);
  }

 private:
  std::string text_;
};

// Handles window events until done() or a stop signal (Ctrl-C, SIGTERM, SIGHUP): a window
// never keeps the program from ending on a signal. The timeout bounds the wait should the
// signal arrive just before it begins.
template <class Done>
void HandleEventsUntil(Done done) {
  while (!done() && PendingSignal() == 0) Fl::wait(0.1);
}

void CentreOnScreen(Fl_Window& win) {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_xywh(x, y, w, h, 0);
  win.position(x + (w - win.w()) / 2, y + (h - win.h()) / 2);
}

// Asks the window manager for a title bar with a close box but no minimise or maximise
// button, and for no resizing: the Motif hints that window managers read for this.
void FixedDialogFrame(const Fl_Window& win) {
  constexpr long kFunctions = 1, kDecorations = 2;                    // hint flags
  constexpr long kFuncMove = 4, kFuncClose = 32;                      // functions
  constexpr long kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16;  // decorations
  const long hints[5] = {kFunctions | kDecorations, kFuncMove | kFuncClose,
                         kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
  const Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  unsigned char bytes[sizeof hints];
  std::copy_n(reinterpret_cast<const unsigned char*>(hints), sizeof hints, bytes);
  XChangeProperty(fl_display, fl_xid(&win), motif, motif, 32, PropModeReplace, bytes, 5);
  XFlush(fl_display);
}

struct NoticeRun {
  bool ended = false;
  NoticeChoice choice = NoticeChoice::kClose;
};

void OnStop(Fl_Widget*, void* run) {
  auto* r = static_cast<NoticeRun*>(run);
  r->choice = NoticeChoice::kStop;
  r->ended = true;
}

void OnClose(Fl_Widget*, void* run) {
  auto* r = static_cast<NoticeRun*>(run);
  r->choice = NoticeChoice::kClose;
  r->ended = true;
}

// The window's own callback: its close box. Escape also lands here, and the notice ignores it.
void OnCloseBox(Fl_Widget* w, void* run) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  OnClose(w, run);
}

class FltkNotice : public Notice {
 public:
  NoticeChoice Show(std::string_view title, std::string_view address) override {
    NoticeRun run;
    // Form1: the client area is 271 x 76. Command1 lies below it, out of sight and out of
    // reach of the mouse, yet first in the tab order: it holds the focus when the window
    // opens. Label1 and Text1 are two pixels wider than the client area and are cut there.
    auto form = std::make_unique<Fl_Double_Window>(271, 76);
    form->copy_label(Cp1252ToUtf8(title).c_str());
    form->xclass("quavlo");
    auto* command1 = new PushButton(0, 80, 273, 25, "Stop");
    command1->callback(OnStop, &run);
    auto* label1 = new Fl_Box(0, 0, 273, 25);
    label1->copy_label(std::string(kNoticeText).c_str());
    label1->labelsize(kFontSize);
    label1->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
    auto* text1 = new Fl_Output(0, 32, 273, 19);
    text1->textsize(kFontSize);
    text1->value(std::string(address).c_str());
    auto* command2 = new PushButton(96, 56, 81, 17, "Close");
    command2->callback(OnClose, &run);
    form->end();
    form->size_range(271, 76, 271, 76);
    form->callback(OnCloseBox, &run);
    CentreOnScreen(*form);
    form->show();
    FixedDialogFrame(*form);
    command1->take_focus();
    HandleEventsUntil([&] { return run.ended || !form->shown(); });
    if (!run.ended) run.choice = NoticeChoice::kClose;  // unmapped from outside, or a signal
    form->hide();
    Fl::flush();
    return run.choice;
  }
};

void OnOk(Fl_Widget* w, void*) {
  w->window()->hide();
}

// A modal information box: the "i" icon, the text, an OK button. Enter, Space on the button,
// Escape and the close box all close it.
class FltkMessageBox : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view text) override {
    const std::string utf8 = Cp1252ToUtf8(text);
    constexpr int kMargin = 10, kIcon = 50, kButtonW = 90, kButtonH = 25;
    constexpr int kTextMaxW = 400, kTextMinW = 200;
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int textW = kTextMaxW, textH = 0;
    fl_measure(utf8.c_str(), textW, textH, 0);
    textW = std::clamp(textW, kTextMinW, kTextMaxW);
    textH = std::clamp(textH, kIcon, std::max(kIcon, screenH - 4 * kMargin - kButtonH - 40));
    const int winW = kMargin + kIcon + kMargin + textW + kMargin;
    const int winH = kMargin + textH + kMargin + kButtonH + kMargin;

    auto box = std::make_unique<Fl_Double_Window>(winW, winH, "!M");
    box->xclass("quavlo");
    auto* icon = new Fl_Box(kMargin, kMargin, kIcon, kIcon, "i");
    icon->box(FL_THIN_UP_BOX);
    icon->color(FL_WHITE);
    icon->labelfont(FL_TIMES_BOLD);
    icon->labelsize(34);
    icon->labelcolor(FL_BLUE);
    new PlainText(2 * kMargin + kIcon, kMargin, textW, textH, utf8);
    auto* ok = new Fl_Return_Button(winW - kMargin - kButtonW, winH - kMargin - kButtonH, kButtonW,
                                    kButtonH, "OK");
    ok->callback(OnOk);
    box->end();
    box->set_modal();
    box->size_range(winW, winH, winW, winH);
    CentreOnScreen(*box);
    box->show();
    ok->take_focus();
    HandleEventsUntil([&] { return !box->shown(); });
    Fl::flush();
  }
};

class FltkWindows : public Windows {
 public:
  ~FltkWindows() override { fl_close_display(); }
  MessageBox& Messages() override { return messages_; }
  Notice& NoticeWindow() override { return notice_; }

 private:
  FltkMessageBox messages_;
  FltkNotice notice_;
};

}  // namespace

std::unique_ptr<Windows> OpenWindows(std::string& why) {
  // Opened here, not by FLTK, which ends the program when it cannot open a display.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    why = name != nullptr && *name != '\0' ? "cannot open the display " + std::string(name)
                                           : "no X display";
    return nullptr;
  }
  fl_open_display(display);
  return std::make_unique<FltkWindows>();
}

}  // namespace quavlo
