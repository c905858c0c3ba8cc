// The two file buttons: choose a file, then start its transfer.
#include "app/MyFileTypes.h"
#include "platform/Dialogs.h"
#include "window/Window1.h"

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
  // One transfer at a time: two would interleave their bytes on the port. Both
  // file buttons rest until the transfer ends, by whatever path.
  ConfigPB().Enabled(false);
  LoadCodePB().Enabled(false);
  transfer.Ended = [this](Thread&) {
    ConfigPB().Enabled(true);
    LoadCodePB().Enabled(true);
  };
  transfer.Run();
}
