#pragma once
#include "platform/Window.h"

// The About window: the program's name, version and notes on using it safely.
class About : public Window {
 public:
  static About& Instance();  // the open About window, or a new one
  About();
};
