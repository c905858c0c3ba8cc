#include "window/Window1.h"

void Window1::Event_Open() {}

void Window1::PortPopup_Change(PopupMenu&) {}

void Window1::ConnectPB_Action(PushButton&) {}

void Window1::BaudPopup_Open(PopupMenu&) {}

void Window1::BaudPopup_Change(PopupMenu&) {}

void Window1::Serial1_Error(Serial&) {}

void Window1::Event_Close() {}
