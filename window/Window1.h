#pragma once
// The programmer window: the one main window, through which every other part of
// the program reaches the device link, the controls and the shared state.
#include <cstdint>
#include <memory>

#include "platform/Controls.h"
#include "platform/TextField.h"
#include "platform/Files.h"
#include "platform/Serial.h"
#include "platform/Window.h"
#include "transfer/SendConfigFile.h"
#include "transfer/SendMPUCode.h"

// One accessor per member: the member of that name, typed as its class.
#define KTR_MEMBER(Class, Name) \
  Class& Name() { return MemberAs<Class>(#Name); }
// One accessor per menu item: found by name below the window's menu bar.
#define KTR_MENU_ITEM(Class, Name) \
  Class& Name() { return MenuItemAs<Class>(#Name); }

class Window1 : public Window {
 public:
  // The global accessor: the one window, created on the first call.
  static Window1& Instance();

  Window1();

  // The window's own properties.
  std::int32_t SerialPortCount = 0;    // system serial ports when the window opened
  std::int32_t SelectedIndex = 0;      // the port-list row last chosen; negative: none
  String Reply;                        // what the reply collector gathered since a transfer emptied it
  bool GetEntireReply = false;         // the next arrival goes whole to the reply area
  std::shared_ptr<FolderItem> f;       // the file chosen for the next transfer, or nil

  // Members, in creation order.
  KTR_MEMBER(Serial, Serial1)
  KTR_MEMBER(PopupMenu, PortPopup)
  KTR_MEMBER(Label, SerialPort_Label)
  KTR_MEMBER(TextField, TxText)
  KTR_MEMBER(TextArea, RxText)
  KTR_MEMBER(Label, Connected_Text)
  KTR_MEMBER(PushButton, ConnectPB)
  KTR_MEMBER(Label, BaudRate_Label)
  KTR_MEMBER(PopupMenu, BaudPopup)
  KTR_MEMBER(Label, Connected_Label)
  KTR_MEMBER(PushButton, ConfigPB)
  KTR_MEMBER(Label, PageNumber_Label)
  KTR_MEMBER(Label, PageNumText)
  KTR_MEMBER(Label, Checksum_Label)
  KTR_MEMBER(Label, TypeCommand_Label)
  KTR_MEMBER(Label, Reply_Label)
  KTR_MEMBER(ProgressBar, ProgressBar1)
  KTR_MEMBER(Label, StatusText)
  KTR_MEMBER(SendConfigFile, SendConfigFile1)
  KTR_MEMBER(PushButton, LoadCodePB)
  KTR_MEMBER(SendMPUCode, SendMPUCode1)
  KTR_MEMBER(PushButton, BootloaderPB)
  KTR_MEMBER(PushButton, VersionPB)
  KTR_MEMBER(Label, RepeatPage_Label)
  KTR_MEMBER(Label, RepeatPageText)
  KTR_MEMBER(Label, ChecksumText)
  KTR_MEMBER(Label, Checksum_Label1)
  KTR_MEMBER(Label, Checksum_Label11)
  KTR_MEMBER(PushButton, VersionPB1)
  KTR_MEMBER(Label, Checksum_Label12)
  KTR_MEMBER(Label, Checksum_Label121)
  KTR_MEMBER(Label, Checksum_Label1211)
  KTR_MEMBER(Label, PageNumber_Label1)
  KTR_MEMBER(Label, PageNumber_Label11)
  KTR_MEMBER(Label, PageNumber_Label1111)
  KTR_MEMBER(Label, Checksum_Label122)
  KTR_MEMBER(Label, PageNumber_Label1112)
  KTR_MEMBER(Label, PageNumber_Label11121)
  KTR_MEMBER(Line, Line1)
  KTR_MEMBER(Label, PageNumber_Label111111)
  KTR_MEMBER(Label, KTR_Status)
  KTR_MEMBER(Label, Bin_Status)
  KTR_MEMBER(PushButton, CancelPB)

  // Menu items of the window's menu bar.
  KTR_MENU_ITEM(MenuItem, EditMenu)
  KTR_MENU_ITEM(AppleMenuItem, AppleAbout)
  KTR_MENU_ITEM(MenuItem, EditSelectAll)
  KTR_MENU_ITEM(MenuItem, UntitledMenu0)
  KTR_MENU_ITEM(MenuItem, EditClear)
  KTR_MENU_ITEM(MenuItem, EditPaste)
  KTR_MENU_ITEM(MenuItem, EditCopy)
  KTR_MENU_ITEM(MenuItem, EditCut)
  KTR_MENU_ITEM(MenuItem, UntitledMenu1)
  KTR_MENU_ITEM(MenuItem, EditUndo)
  KTR_MENU_ITEM(MenuItem, FileMenu)
  KTR_MENU_ITEM(QuitMenuItem, FileQuit)

  // Event handlers.
  void Serial1_Error(Serial& port);
  void Serial1_DataAvailable(Serial& port);
  void PortPopup_Change(PopupMenu& list);
  bool TxText_KeyDown(TextField& field, const String& key);
  void TxText_Paste(TextField& field);
  void TxText_TextChange(TextField& field);
  void ConnectPB_Action(PushButton& button);
  void BaudPopup_Change(PopupMenu& list);
  void BaudPopup_Open(PopupMenu& list);
  void ConfigPB_Action(PushButton& button);
  void LoadCodePB_Action(PushButton& button);
  void BootloaderPB_Action(PushButton& button);
  void VersionPB_Action(PushButton& button);
  void VersionPB1_Action(PushButton& button);
  void CancelPB_Action(PushButton& button);
  bool _AppleAbout_Action();

 protected:
  // Creation hooks, in this order, then Event_Open once the controls exist.
  void Layout() override;
  void CreateControls() override;
  void AddMenuHandlers() override;
  void Event_Open() override;
  void Event_Close() override;
  void Event_EnableMenuItems() override;

 private:
  void _CreateControls0();
  void _CreateControls1();

  // A line was sent and the field still shows it: the next key, or text that comes
  // in by none, empties the field first.
  bool clear_TxText = false;
  void EmptySentLine();

  void CloseAndFlushPort();
  void OpenPortOfRow(int row);
  void SetSpeedFromRow(const PopupMenu& list);
  void SendCommand(const String& command);
  void StartTransfer(FileType& type, Thread& transfer);

  template <class T>
  T& MenuItemAs(const String& name) {
    if (!MenuBar()) throw NilObjectException("The window has no menu bar");
    T* item = dynamic_cast<T*>(MenuBar()->_Lookup(name));
    if (!item) throw NilObjectException("No menu item " + name);
    return *item;
  }
};

#undef KTR_MEMBER
#undef KTR_MENU_ITEM
