#include "app/MenuBar1.h"

std::unique_ptr<MenuBar1> MenuBar1::_implicitInstance;

MenuBar1& MenuBar1::Instance() {
  if (!_implicitInstance) {
    _implicitInstance = std::make_unique<MenuBar1>();
    _implicitInstance->Constructor();
  }
  return *_implicitInstance;
}

void MenuBar1::Constructor() {
  Untitled0();
  Untitled1();
}

void MenuBar1::Untitled0() {}

void MenuBar1::Untitled1() {}
