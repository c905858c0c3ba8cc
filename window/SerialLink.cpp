// The serial link: the port list, opening and reopening the port, its speed.
#include "platform/Dialogs.h"
#include "platform/Thread.h"
#include "window/Window1.h"

void Window1::Event_Open() {
  SerialPortCount = System::SerialPortCount();
  PortPopup().DeleteAllRows();
  if (SerialPortCount < 1) {
    PortPopup().AddRow("none");
  } else {
    bool listed = true;
    for (int i = 0; i <= SerialPortCount - 1; ++i) {
      auto port = System::SerialPort(i);
      if (!port) {  // the port vanished since it was counted: keep the rows listed so far
        listed = false;
        break;
      }
      PortPopup().AddRow(Str(std::int64_t{i}) + "  " + port->Name());
      RuntimeBackgroundTask();
    }
    if (listed) PortPopup().ListIndex(SerialPortCount - 1);
  }
  TxText().SetFocus();
}

void Window1::PortPopup_Change(PopupMenu& list) {
  CloseAndFlushPort();
  OpenPortOfRow(list.ListIndex());
}

void Window1::ConnectPB_Action(PushButton&) {
  CloseAndFlushPort();
  Connected_Text().Text("No");
  OpenPortOfRow(PortPopup().ListIndex());
}

void Window1::CloseAndFlushPort() {
  Serial1().Close();
  Serial1().Flush();
}

// Row i of the port list is the system port i.
void Window1::OpenPortOfRow(int row) {
  SelectedIndex = row;
  if (SelectedIndex >= 0) {
    Serial1().SerialPort(System::SerialPort(SelectedIndex));
    Connected_Text().Text(Str(Serial1().Open()));
  } else {
    MsgBox("Error opening serial port. Invalid serial Port:" + Str(std::int64_t{SelectedIndex}));
  }
}

void Window1::BaudPopup_Open(PopupMenu& list) { SetSpeedFromRow(list); }

void Window1::BaudPopup_Change(PopupMenu& list) {
  SetSpeedFromRow(list);
  Serial1().Reset();
}

// The rows 9600 to 230400 and their speed indexes; any other row leaves the speed as it is.
void Window1::SetSpeedFromRow(const PopupMenu& list) {
  static const int speedIndex[] = {8, 10, 12, 14, 15};
  const int row = list.ListIndex();
  if (row >= 0 && row <= 4) Serial1().Baud(speedIndex[row]);
}

// A fault closes the port: the label follows it.
void Window1::Serial1_Error(Serial&) {
  RxText().Text("Verify Connection");
  Connected_Text().Text(Str(Serial1().IsOpen()));
}

void Window1::Event_Close() { CloseAndFlushPort(); }
