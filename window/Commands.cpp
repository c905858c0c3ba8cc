#include "window/Window1.h"

void Window1::Serial1_DataAvailable(Serial&) {}

bool Window1::TxText_KeyDown(TextField&, const String&) { return false; }

void Window1::BootloaderPB_Action(PushButton&) {}

void Window1::VersionPB_Action(PushButton&) {}

void Window1::VersionPB1_Action(PushButton&) {}

void Window1::CancelPB_Action(PushButton&) {}
