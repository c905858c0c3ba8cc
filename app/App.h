#pragma once
#include "platform/Menus.h"

// The application object: every application event keeps the platform's behaviour.
class App : public Application {
 public:
  void Constructor() {}
};
