#include "app/About.h"

About& About::Instance() {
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
  ControlSpec text;
  text.name = "StaticText1";
  text.kind = ControlSpec::Kind::Label;
  text.text = kAboutText;
  text.left = 27;
  text.top = 14;
  text.width = 501;
  text.height = 263;
  text.tabIndex = 0;
  text.textSize = 12;
  text.multiline = true;
  AddControl(text);

  ControlSpec ok;
  ok.name = "PushButton1";
  ok.kind = ControlSpec::Kind::PushButton;
  ok.text = "OK";
  ok.left = 471;
  ok.top = 283;
  ok.width = 68;
  ok.height = 20;
  ok.tabIndex = 1;
  ok.textSize = 12;
  ok.lockRight = true;  // keeps its distance from the right and bottom edges
  ok.lockBottom = true;
  ok.defaultButton = true;
  AddControl(ok);

  PushButton1().Action = [this](PushButton& b) { PushButton1_Action(b); };
}

void About::PushButton1_Action(PushButton&) { Close(); }
