#pragma once
// The one menu bar, shared by the application and the programmer window.
#include <memory>

#include "platform/Menus.h"

class MenuBar1 : public MenuBar {
 public:
  static MenuBar1& Instance();  // the one menu bar, built on the first call
  static std::unique_ptr<MenuBar1> _implicitInstance;

  const char* ClassName() const override { return "MenuBar1"; }
  void Constructor();
  void Untitled0();  // the File menu
  void Untitled1();  // the Edit menu
};
