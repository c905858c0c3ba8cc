// The two file buttons: choose a file, then start its transfer.
#include "app/MyFileTypes.h"
#include "platform/Dialogs.h"
#include "window/Window1.h"

namespace {
// The transfer owns the port until it ends, by whatever path: the file buttons, the
// command line and the command buttons rest meanwhile, since what they sent would be
// spliced into it and the reply area would take its answers. The port list and
// Reconnect stay usable. Each closes the port and opens it again in one handler, so
// the transfer goes on over the new connection (what was still to be read is lost
// with the old one); a port that does not open ends it, as a vanished device does.
void SendingControlsEnabled(Window1& w, bool enabled) {
  RectControl* const controls[] = {&w.ConfigPB(),     &w.LoadCodePB(), &w.TxText(),
                                   &w.BootloaderPB(), &w.VersionPB(),  &w.VersionPB1()};
  for (RectControl* control : controls) control->Enabled(enabled);
}
}  // namespace

void Window1::ConfigPB_Action(PushButton&) {
  if (!MyFileTypes::BinConfig()) throw NilObjectException("No configuration file type");
  StartTransfer(*MyFileTypes::BinConfig(), SendConfigFile1());
}

void Window1::LoadCodePB_Action(PushButton&) {
  if (!MyFileTypes::KTR()) throw NilObjectException("No firmware file type");
  StartTransfer(*MyFileTypes::KTR(), SendMPUCode1());
}

void Window1::StartTransfer(FileType& type, Thread& transfer) {
  f = GetOpenFolderItem(static_cast<String>(type));  // nil when cancelled: the earlier choice is forgotten
  if (!f) return;
  SendingControlsEnabled(*this, false);
  GetEntireReply = false;  // an answer still awaited by a command would take the transfer's
  transfer.Ended = [this](Thread&) { SendingControlsEnabled(*this, true); };
  transfer.Run();
}
