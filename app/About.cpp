#include "app/About.h"

About& About::Instance() {
  if (auto* window = dynamic_cast<About*>(platform::ImplicitWindow("About.About"))) return *window;
  return Window::Create<About>();
}

About::About() : Window("About.About") {}
