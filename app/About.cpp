/*
 * Builds the About window. Instance returns the About window already open under its name, or
 * creates one. Layout sets its size, title and white background. The control creation adds a
 * wrapped label holding the program's notes and an OK button that closes the window. Layout and
 * CreateControls are overrides that the Window base calls. The button's Action can only be bound
 * once the button exists, because PushButton1 looks the control up by its name.
 */
#include "app/About.h"

About& About::Instance() {
  // The dynamic_cast gives nil when no window of that name is open or when it is not an About;
  // only then is a new window created, so repeated calls share one window.
  if (auto* window = dynamic_cast<About*>(platform::ImplicitWindow("About.About"))) return *window;
  return Window::Create<About>();
}

About::About() : Window("About.About") {}

void About::Layout() {
  WindowSpec spec;
  spec.width = 548;
  spec.height = 323;
  spec.title = "About KTR-3600 Programmer";
  spec.visible = true;
  spec.closeButton = true;
  spec.resizeable = true;
  spec.maximizeButton = true;
  spec.minimizeButton = true;
  spec.hasBackColor = true;
  spec.backColor = 0xFFFFFF;
  SetProperties(spec);
}

void About::CreateControls() { _CreateControls0(); }

namespace {

// Every line ends with CR alone; the last line is empty.
constexpr const char* kAboutText =
    "KTR-3600 Programmer Version 1.24\r"
    "\r"
    "\r"
    "Important Notes:\r"
    "\r"
    "1. Ensure that power will not be interrupted, and the USB connection will not be disconnected during the "
    "KTR-3600 firmware update process.\r"
    "\r"
    "2. The KTR-3600 should be connected to the computer with a USB cable and powered on BEFORE opening this "
    "KTR-3600 Programmer application. If not, you may close this program and reopen it without powering down the "
    "KTR-3600.\r"
    "\r"
    "3. Whenever the KTR-3600 is powered off and back on, click the Reconnect Button before sending any USB "
    "commands to the KTR-3600. Failure to do so may cause this program to quit responding.\r"
    "\r"
    "\r";

}  // namespace

void About::_CreateControls0() {
  using K = ControlSpec::Kind;
  // The label is multiline, so the CR-separated notes wrap inside its 501 by 263 box.
  AddControl({.name = "StaticText1", .kind = K::Label, .text = kAboutText,
              .left = 27, .top = 14, .width = 501, .height = 263, .tabIndex = 0, .textSize = 12,
              .multiline = true});
  // OK keeps its distance from the right and bottom edges.
  AddControl({.name = "PushButton1", .kind = K::PushButton, .text = "OK",
              .left = 471, .top = 283, .width = 68, .height = 20, .tabIndex = 1, .textSize = 12,
              .defaultButton = true, .lockRight = true, .lockBottom = true});

  // Bound after AddControl, since PushButton1 finds the control by name; the lambda captures this,
  // so it calls into this window.
  PushButton1().Action = [this](PushButton& b) { PushButton1_Action(b); };
}

// The button argument is ignored; OK only closes the window.
void About::PushButton1_Action(PushButton&) { Close(); }
