// The command line, the device-command buttons and the reply collector.
#include "platform/Thread.h"
#include "window/Window1.h"

// Each arrival of input either goes whole to the reply area (once, after a command
// was sent) or is collected into Reply a character at a time up to the line's end.
void Window1::Serial1_DataAvailable(Serial& port) {
  if (GetEntireReply) {
    RxText().Text(port.ReadAll());
    RxText().Refresh(true);
    GetEntireReply = false;
    return;
  }
  static const String LF = Chr(10), RPOK = "RP OK" + Chr(13) + LF, OK = "OK" + Chr(13) + LF;
  // What is waiting now, no more: input that keeps coming is taken at its own
  // arrival, so a transfer waiting in Poll gets its turn (and its time-out) between.
  for (int waiting = port.BytesAvailable(); waiting > 0; --waiting) {
    const String c = port.Read(1);
    if (c.empty()) return;  // the rest of the line is appended when it arrives
    Instance().Reply += c;
    RuntimeBackgroundTask();
    if (SameText(c, LF) || SameText(Instance().Reply, RPOK) || SameText(Instance().Reply, OK)) return;
  }
}

bool Window1::TxText_KeyDown(TextField&, const String& key) {
  EmptySentLine();
  if (Asc(key) == 13) {
    SendCommand(TxText().Text());
    clear_TxText = true;
  }
  return false;
}

// Text that comes in by no typed character (a paste by menu, paste key or middle
// button, a drop, an input method's commit) starts a new line after a send, as a
// typed key does.
void Window1::TxText_Paste(TextField&) { EmptySentLine(); }

// The user changed the field's text. A key or incoming text has emptied the sent
// line first; an edit of the line itself (Cut, Delete, Undo, Redo) keeps it. Either
// way the field now shows the line that Return sends, and no sent line is left to
// empty.
void Window1::TxText_TextChange(TextField&) { clear_TxText = false; }

// The sent line stays in view until the next key or text that comes in, which
// empties the field first.
void Window1::EmptySentLine() {
  if (!clear_TxText) return;
  TxText().Text("");
  clear_TxText = false;
}

void Window1::BootloaderPB_Action(PushButton&) {
  SendCommand("#Boot");
  CancelPB().Enabled(true);
}

void Window1::VersionPB_Action(PushButton&) { SendCommand("ver?"); }

void Window1::VersionPB1_Action(PushButton&) { SendCommand("ID?"); }

void Window1::CancelPB_Action(PushButton&) {
  SendCommand("User");
  CancelPB().Enabled(false);
}

// Sends a command line; its answer, the next arrival, is shown in the reply area.
void Window1::SendCommand(const String& command) {
  Serial1().Write(command + Chr(13));
  Serial1().XmitWait();
  RxText().Text("");
  RxText().Refresh(true);
  GetEntireReply = true;
}
