#include "window/Window1.h"

void Window1::ConfigPB_Action(PushButton&) {}

void Window1::LoadCodePB_Action(PushButton&) {}
