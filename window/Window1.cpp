/*
 * Builds and reaches the programmer window. Instance finds the window registered under its name or
 * creates it, Layout sets the menu bar and fixed properties, CreateControls makes the members in
 * two ordered parts, and the About menu item is enabled and bound.
 */
#include "window/Window1.h"

#include "app/About.h"
#include "app/MenuBar1.h"

Window1& Window1::Instance() {
  // Neither a missing window nor one of another class under this name passes the cast; both lead
  // to creating a new Window1.
  if (auto* window = dynamic_cast<Window1*>(platform::ImplicitWindow("Window1.Window1"))) return *window;
  return Window::Create<Window1>();
}

Window1::Window1() : Window("Window1.Window1") {}

void Window1::Layout() {
  MenuBar(&MenuBar1::Instance());
  WindowSpec spec;
  spec.width = 750;
  spec.height = 503;
  spec.title = "KTR-3600 Programmer";
  spec.visible = true;
  spec.closeButton = false;     // the user cannot close it; quitting ends the program
  spec.resizeable = false;
  spec.maximizeButton = false;
  spec.minimizeButton = true;
  spec.hasBackColor = false;
  SetProperties(spec);
}

void Window1::CreateControls() {
  _CreateControls0();
  _CreateControls1();
}

void Window1::AddMenuHandlers() {
  _AddMenuHandler("AppleAbout", [this] { return _AppleAbout_Action(); });
}

void Window1::Event_EnableMenuItems() { AppleAbout().Enable(); }

bool Window1::_AppleAbout_Action() {
  About::Instance().Show();  // the open About window, or a new one
  return false;
}
