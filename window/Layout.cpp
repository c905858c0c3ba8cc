// The programmer window's members: one table of their initial values, applied in
// order, then the events the window handles bound to its handlers.
#include <memory>
#include <span>

#include "window/Window1.h"

namespace {

using K = ControlSpec::Kind;

// What a control sets besides the values every control shares.
enum Flags : unsigned {
  // Rows combine these with |, and Control reads each bit into its own ControlSpec field. With
  // None a control is enabled and visible, has scroll bars on, and keeps the default text size.
  None = 0,
  Size10 = 1u << 0,            // text size 10
  Bold = 1u << 1,
  Disabled = 1u << 2,
  Hidden = 1u << 3,
  CancelButton = 1u << 4,      // a push button with Cancel set
  LockedTopLeft = 1u << 5,     // LockLeft and LockTop
  ReadOnlyNoScroll = 1u << 6,  // the reply area: no typing, no scroll bars
};

// One member: a control's initial values, or the maker of a non-visual member.
struct Row {
  // The values handed to AddControl; for a non-visual member, only its name.
  ControlSpec spec;
  // Null for every control row; CreateMembers tells the two kinds of row apart by it.
  std::unique_ptr<Member> (*make)() = nullptr;

  // Callable only on a temporary, such as the Row that Control returns, so the table can chain it
  // in its initializer; the Row is moved out again with listIndex set. For BaudPopup, 3 picks the
  // fourth row of kSpeeds, 115200.
  Row Selected(int row) && {
    spec.listIndex = row;
    return std::move(*this);
  }
  // Line1 chains this with To, so its spec runs from (375, 25) to (375, 465).
  Row From(int x, int y) && {
    spec.x1 = x;
    spec.y1 = y;
    return std::move(*this);
  }
  Row To(int x, int y) && {
    spec.x2 = x;
    spec.y2 = y;
    return std::move(*this);
  }
};

// Builds a control row from the table's columns and spreads the flags over separate fields. For
// example, kStep gives textSize 10 and bold, with enabled and visible still true, while Disabled |
// Hidden on BaudPopup gives enabled and visible false.
Row Control(const char* name, K kind, int left, int top, int width, int height, int tabIndex, unsigned flags,
            const char* text) {
  ControlSpec s;
  s.name = name;
  s.kind = kind;
  s.text = text;
  s.left = left;
  s.top = top;
  s.width = width;
  s.height = height;
  s.tabIndex = tabIndex;
  // Without Size10, textSize keeps the value ControlSpec starts with.
  if (flags & Size10) s.textSize = 10;
  s.bold = flags & Bold;
  s.enabled = !(flags & Disabled);
  s.visible = !(flags & Hidden);
  s.cancelButton = flags & CancelButton;
  // One bit sets both locks together, so no row can lock only one side.
  s.lockLeft = s.lockTop = flags & LockedTopLeft;
  // ReadOnlyNoScroll sets these two fields in opposite senses: RxText gets readOnly true and
  // scrollbars false, and every other control gets the reverse.
  s.readOnly = flags & ReadOnlyNoScroll;
  s.scrollbars = !(flags & ReadOnlyNoScroll);
  return Row{s};
}

// Only the name and the maker are set. The rest of spec keeps its defaults and is never passed on,
// since CreateMembers calls AddMember for any row with a maker.
Row NonVisual(const char* name, std::unique_ptr<Member> (*make)()) {
  Row row;
  row.spec.name = name;
  row.make = make;
  return row;
}

// Each maker runs when CreateMembers reaches its row and returns a new member, which is handed to
// AddMember as a unique_ptr.
std::unique_ptr<Member> NewSerial1() {
  auto port = std::make_unique<Serial>();
  port->Baud(10);  // 19200 bit/s until the speed list opens and sets its own
  return port;
}
// The two transfer threads are members too, reached by name through SendConfigFile1() and
// SendMPUCode1() like any control.
std::unique_ptr<Member> NewSendConfigFile1() { return std::make_unique<SendConfigFile>(); }
std::unique_ptr<Member> NewSendMPUCode1() { return std::make_unique<SendMPUCode>(); }

// The tab index for the two rows that take no tab position, the progress bar and the line.
constexpr int kNoTab = -1;
constexpr unsigned kStep = Size10 | Bold;  // the speed note and the numbered steps
// The speed list's rows, separated by CR, in the order SetSpeedFromRow reads them by row, so row 3
// is 115200.
constexpr const char* kSpeeds = "9600\r19200\r38400\r115200\r230400";

// Every member of the window, in creation order. _CreateControls0 makes the first
// kFirstPart rows, _CreateControls1 the rest.
const Row kMembers[] = {
  //      name                      class          left  top width height  tab flags                      text
  NonVisual("Serial1",              NewSerial1),
  Control("PortPopup",              K::PopupMenu,   157,  49, 188, 20,      0, None,                      "none"),
  Control("SerialPort_Label",       K::Label,        30,  50, 117, 20,      1, None,                      "Select Serial Port:"),
  Control("TxText",                 K::TextField,    30, 363, 315, 25,      2, None,                      ""),
  Control("RxText",                 K::TextArea,     30, 433, 315, 42,      3, ReadOnlyNoScroll,          ""),
  Control("Connected_Text",         K::Label,       116, 241,  31, 20,      4, None,                      "No"),
  Control("ConnectPB",              K::PushButton,   30, 196, 256, 20,      5, None,                      "Reconnect After Power-up Restarts"),
  Control("BaudRate_Label",         K::Label,        30,  95, 296, 20,      7, kStep,                     "Use KTR-3600 115200 Baud Rate Only.  To change:"),
  Control("BaudPopup",              K::PopupMenu,     5,   4, 100, 20,      8, Disabled | Hidden,         kSpeeds).Selected(3),
  Control("Connected_Label",        K::Label,        30, 241,  70, 20,      9, None,                      "Connected:"),
  Control("ConfigPB",               K::PushButton,  433, 261, 160, 20,     10, CancelButton,              "Select/Send .bin File"),
  Control("PageNumber_Label",       K::Label,       405,  39,  40, 20,     11, None,                      "Page:"),
  Control("PageNumText",            K::Label,       463,  39,  45, 20,     12, None,                      ""),
  Control("Checksum_Label",         K::Label,       517,  39,  73, 20,     13, None,                      "Checksum:"),
  Control("TypeCommand_Label",      K::Label,        30, 333, 328, 20,     15, None,                      "Type KTR-3600 Command  (followed by Return):"),
  Control("Reply_Label",            K::Label,        30, 403, 160, 20,     16, None,                      "KTR-3600 Reply:"),
  Control("ProgressBar1",           K::ProgressBar, 405,  67, 318, 20, kNoTab, None,                      ""),
  Control("StatusText",             K::Label,       460,  95, 277, 20,     17, None,                      ""),
  NonVisual("SendConfigFile1",      NewSendConfigFile1),
  Control("LoadCodePB",             K::PushButton,  433, 196, 160, 20,     20, CancelButton,              "Select/Send .ktr File"),
  NonVisual("SendMPUCode1",         NewSendMPUCode1),
  Control("BootloaderPB",           K::PushButton,  433, 133, 160, 20,     28, CancelButton,              "Begin KTR Update"),
  Control("VersionPB",              K::PushButton,  266, 278,  66, 20,     29, CancelButton,              "Version"),
  Control("RepeatPage_Label",       K::Label,       645,  39,  58, 20,     31, None,                      "Repeats:"),
  Control("RepeatPageText",         K::Label,       708,  39,  32, 20,     32, None,                      "0"),
  Control("ChecksumText",           K::Label,       596,  39,  42, 20,     33, None,                      ""),
  Control("Checksum_Label1",        K::Label,       405, 165, 331, 20,     34, kStep,                     "2.  Wait until top 3 Group LEDs are illuminated"),
  // _CreateControls1 from here
  Control("Checksum_Label11",       K::Label,       405, 291, 336, 20,     35, kStep,                     "6.  Wait until .bin load is done, then restart the KTR-3600"),
  Control("VersionPB1",             K::PushButton,  178, 278,  66, 20,     36, CancelButton,              "ID #"),
  Control("Checksum_Label12",       K::Label,       405, 133,  19, 20,     37, kStep,                     "1. "),
  Control("Checksum_Label121",      K::Label,       405, 197,  19, 20,     38, kStep,                     "3."),
  Control("Checksum_Label1211",     K::Label,       405, 260,  19, 20,     39, kStep,                     "5."),
  Control("PageNumber_Label1",      K::Label,       405,  95,  40, 20,     40, None,                      "Status:"),
  Control("PageNumber_Label11",     K::Label,        30, 278, 129, 20,     41, None,                      "Verify Connection:"),
  Control("PageNumber_Label1111",   K::Label,        44, 125, 338, 20,     43, kStep,                     "Select 115200 in Defaults/USB Baud menu, then"),
  Control("Checksum_Label122",      K::Label,       405, 226, 351, 20,     45, kStep,                     "4.  Wait until .ktr load is done && LED's return to normal state"),
  Control("PageNumber_Label1112",   K::Label,       118,   4, 199, 20,     46, Bold,                      "Establish USB Connection"),
  Control("PageNumber_Label11121",  K::Label,       494,   4, 158, 20,     47, Bold,                      "Update KTR-3600"),
  Control("Line1",                  K::Line,        375,  25, 100, 50, kNoTab, None,                      "").From(375, 25).To(375, 465),
  Control("PageNumber_Label111111", K::Label,        44, 146, 338, 20,     48, kStep,                     "save using Save Items/Enter and restart the KTR-3600"),
  Control("KTR_Status",             K::Label,       603, 195, 100, 20,     49, Size10 | LockedTopLeft,    ""),
  Control("Bin_Status",             K::Label,       603, 259, 100, 20,     50, Size10 | LockedTopLeft,    ""),
  Control("CancelPB",               K::PushButton,  634, 130,  80, 20,     51, Disabled | LockedTopLeft,  "Cancel"),
};
// Counts the rows above the "_CreateControls1 from here" marker, Serial1 to Checksum_Label1.
// Adding or moving a row across the marker means changing this count. Otherwise a handler bound in
// _CreateControls0 would look up a member not yet added, as VersionPB1 and CancelPB would if they
// were bound there now.
constexpr std::size_t kFirstPart = 27;

// Makes the rows' members, in order, and adds each to the window under its name.
void CreateMembers(Window& window, std::span<const Row> rows) {
  // Rows are added strictly in table order, which is the window's member creation order.
  for (const Row& row : rows) {
    // A maker marks a non-visual member; its row's spec carries nothing but the name.
    if (row.make)
      window.AddMember(row.spec.name, row.make());
    else
      window.AddControl(row.spec);
  }
}

}  // namespace

// Makes the first kFirstPart members, then binds the events of members among them. Each lambda
// captures this window and forwards the event to the handler method of the same name.
void Window1::_CreateControls0() {
  CreateMembers(*this, std::span(kMembers).first(kFirstPart));

  // The handlers are bound after the initial values, so those raise no event.
  Serial1().Error = [this](Serial& s) { Serial1_Error(s); };
  Serial1().DataAvailable = [this](Serial& s) { Serial1_DataAvailable(s); };
  PortPopup().Change = [this](PopupMenu& p) { PortPopup_Change(p); };
  // KeyDown is the one event whose handler result is passed back to the caller.
  TxText().KeyDown = [this](TextField& t, const String& k) { return TxText_KeyDown(t, k); };
  TxText().Paste = [this](TextField& t) { TxText_Paste(t); };
  TxText().TextChange = [this](TextField& t) { TxText_TextChange(t); };
  ConnectPB().Action = [this](PushButton& b) { ConnectPB_Action(b); };
  BaudPopup().Change = [this](PopupMenu& p) { BaudPopup_Change(p); };
  BaudPopup().Open = [this](PopupMenu& p) { BaudPopup_Open(p); };
  ConfigPB().Action = [this](PushButton& b) { ConfigPB_Action(b); };
  LoadCodePB().Action = [this](PushButton& b) { LoadCodePB_Action(b); };
  BootloaderPB().Action = [this](PushButton& b) { BootloaderPB_Action(b); };
  VersionPB().Action = [this](PushButton& b) { VersionPB_Action(b); };
}

// Must run after _CreateControls0: its span picks up at row kFirstPart, and the two buttons bound
// here are made by this call.
void Window1::_CreateControls1() {
  CreateMembers(*this, std::span(kMembers).subspan(kFirstPart));

  VersionPB1().Action = [this](PushButton& b) { VersionPB1_Action(b); };
  CancelPB().Action = [this](PushButton& b) { CancelPB_Action(b); };
}
