#include "window/Window1.h"

void Window1::_CreateControls0() {}

void Window1::_CreateControls1() {}
