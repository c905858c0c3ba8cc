// The programmer window's members: what each one is, where it lies and how it
// starts, the focus order, and which events reach the window.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Serial.h"
#include "window/Window1.h"

namespace {

// Each test starts with no serial ports offered and with message boxes collected in `messages`
// rather than shown; TearDown fails the test if any box appeared. Tests that change the window,
// such as the Cancel button's state or the status text, put it back before they end.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseSerialPorts({});  // no system ports: the window must touch none
    messages.clear();
    platform::SetMsgBoxHook([](const String& text) { messages.push_back(text); });
  }
  void TearDown() override { EXPECT_TRUE(messages.empty()); }
  static Window1& W() { return Window1::Instance(); }
  // It is static so that the lambda in SetUp, which captures nothing, can still reach it; a lambda
  // without captures can only name static members.
  static inline std::vector<String> messages;  // the message boxes shown, none expected
};

// The member's text as the program reads it: a label's text, a button's caption,
// a field's text, a popup's rows joined by CR.
String TextOf(const Member& m) {
  // The casts are tried in turn and the first match gives the text. Members of any other class,
  // such as Serial, ProgressBar, Line and the two senders, give "", which is what their rows in
  // kMembers expect.
  if (auto* c = dynamic_cast<const Label*>(&m)) return c->Text();
  if (auto* c = dynamic_cast<const PushButton*>(&m)) return c->Caption();
  if (auto* c = dynamic_cast<const TextField*>(&m)) return c->Text();
  if (auto* c = dynamic_cast<const TextArea*>(&m)) return c->Text();
  if (auto* c = dynamic_cast<const PopupMenu*>(&m)) {
    String rows;
    // A separator goes before every row but the first, so BaudPopup's five rows become
    // "9600\r19200\r38400\r115200\r230400". A single row gives no CR at all, and an empty popup
    // gives "".
    for (int i = 0; i < c->ListCount(); ++i) rows += (i ? "\r" : "") + c->List(i);
    return rows;
  }
  return "";
}

// One value holds both size and weight. Size10 and Size10Bold mean TextSize 10, and the others
// mean 0; Bold and Size10Bold mean bold, as checked further down.
enum Style { Plain, Size10, Bold, Size10Bold };
constexpr bool On = true, Off = false;

// A width of 0 marks a member that must not be a RectControl. The enabled and visible flags are
// checked only for members that are.
struct Expected {
  const char* name;
  const char* cls;
  const char* text;
  int left, top, width, height;
  Style style;
  bool enabled, visible;
};

// The window's members in creation order. Non-visual members have no place;
// the line's place is its end points (checked on their own).
const Expected kMembers[] = {
    {"Serial1", "Serial", "", 0, 0, 0, 0, Plain, On, On},
    {"PortPopup", "PopupMenu", "none", 157, 49, 188, 20, Plain, On, On},
    {"SerialPort_Label", "Label", "Select Serial Port:", 30, 50, 117, 20, Plain, On, On},
    {"TxText", "TextField", "", 30, 363, 315, 25, Plain, On, On},
    {"RxText", "TextArea", "", 30, 433, 315, 42, Plain, On, On},
    {"Connected_Text", "Label", "No", 116, 241, 31, 20, Plain, On, On},
    {"ConnectPB", "PushButton", "Reconnect After Power-up Restarts", 30, 196, 256, 20, Plain, On, On},
    {"BaudRate_Label", "Label", "Use KTR-3600 115200 Baud Rate Only.  To change:", 30, 95, 296, 20, Size10Bold, On, On},
    {"BaudPopup", "PopupMenu", "9600\r19200\r38400\r115200\r230400", 5, 4, 100, 20, Plain, Off, Off},
    {"Connected_Label", "Label", "Connected:", 30, 241, 70, 20, Plain, On, On},
    {"ConfigPB", "PushButton", "Select/Send .bin File", 433, 261, 160, 20, Plain, On, On},
    {"PageNumber_Label", "Label", "Page:", 405, 39, 40, 20, Plain, On, On},
    {"PageNumText", "Label", "", 463, 39, 45, 20, Plain, On, On},
    {"Checksum_Label", "Label", "Checksum:", 517, 39, 73, 20, Plain, On, On},
    {"TypeCommand_Label", "Label", "Type KTR-3600 Command  (followed by Return):", 30, 333, 328, 20, Plain, On, On},
    {"Reply_Label", "Label", "KTR-3600 Reply:", 30, 403, 160, 20, Plain, On, On},
    {"ProgressBar1", "ProgressBar", "", 405, 67, 318, 20, Plain, On, On},
    {"StatusText", "Label", "", 460, 95, 277, 20, Plain, On, On},
    {"SendConfigFile1", "SendConfigFile", "", 0, 0, 0, 0, Plain, On, On},
    {"LoadCodePB", "PushButton", "Select/Send .ktr File", 433, 196, 160, 20, Plain, On, On},
    {"SendMPUCode1", "SendMPUCode", "", 0, 0, 0, 0, Plain, On, On},
    {"BootloaderPB", "PushButton", "Begin KTR Update", 433, 133, 160, 20, Plain, On, On},
    {"VersionPB", "PushButton", "Version", 266, 278, 66, 20, Plain, On, On},
    {"RepeatPage_Label", "Label", "Repeats:", 645, 39, 58, 20, Plain, On, On},
    {"RepeatPageText", "Label", "0", 708, 39, 32, 20, Plain, On, On},
    {"ChecksumText", "Label", "", 596, 39, 42, 20, Plain, On, On},
    {"Checksum_Label1", "Label", "2.  Wait until top 3 Group LEDs are illuminated", 405, 165, 331, 20, Size10Bold, On, On},
    {"Checksum_Label11", "Label", "6.  Wait until .bin load is done, then restart the KTR-3600", 405, 291, 336, 20, Size10Bold, On, On},
    {"VersionPB1", "PushButton", "ID #", 178, 278, 66, 20, Plain, On, On},
    {"Checksum_Label12", "Label", "1. ", 405, 133, 19, 20, Size10Bold, On, On},
    {"Checksum_Label121", "Label", "3.", 405, 197, 19, 20, Size10Bold, On, On},
    {"Checksum_Label1211", "Label", "5.", 405, 260, 19, 20, Size10Bold, On, On},
    {"PageNumber_Label1", "Label", "Status:", 405, 95, 40, 20, Plain, On, On},
    {"PageNumber_Label11", "Label", "Verify Connection:", 30, 278, 129, 20, Plain, On, On},
    {"PageNumber_Label1111", "Label", "Select 115200 in Defaults/USB Baud menu, then", 44, 125, 338, 20, Size10Bold, On, On},
    {"Checksum_Label122", "Label", "4.  Wait until .ktr load is done && LED's return to normal state", 405, 226, 351, 20, Size10Bold, On, On},
    {"PageNumber_Label1112", "Label", "Establish USB Connection", 118, 4, 199, 20, Bold, On, On},
    {"PageNumber_Label11121", "Label", "Update KTR-3600", 494, 4, 158, 20, Bold, On, On},
    {"Line1", "Line", "", 0, 0, 0, 0, Plain, On, On},
    {"PageNumber_Label111111", "Label", "save using Save Items/Enter and restart the KTR-3600", 44, 146, 338, 20, Size10Bold, On, On},
    {"KTR_Status", "Label", "", 603, 195, 100, 20, Size10, On, On},
    {"Bin_Status", "Label", "", 603, 259, 100, 20, Size10, On, On},
    {"CancelPB", "PushButton", "Cancel", 634, 130, 80, 20, Plain, Off, On},
};

// Index i must match in both the count and the order, and a lookup by name must return that very
// same object.
TEST_F(WindowTest, HoldsExactlyItsMembersInOrderEachAsLaidOut) {
  Window1& w = W();
  ASSERT_EQ(w.Members().size(), std::size(kMembers));
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    const Expected& e = kMembers[i];
    SCOPED_TRACE(e.name);
    const Member& m = *w.Members()[i];
    EXPECT_EQ(m.Name(), e.name);
    EXPECT_EQ(w._ControlByName(e.name), &m);
    EXPECT_STREQ(m.ClassName(), e.cls);
    EXPECT_EQ(TextOf(m), e.text);

    // A member that is not a control stops here. If its row gives a width, the test fails with "a
    // control was expected".
    auto* c = dynamic_cast<const RectControl*>(&m);
    if (!c) {
      EXPECT_EQ(e.width, 0) << "a control was expected";
      continue;
    }
    EXPECT_EQ(c->Enabled(), e.enabled);
    EXPECT_EQ(c->Widget()->isEnabled(), e.enabled);
    EXPECT_EQ(c->Visible(), e.visible);
    // QWidget::isVisible is true only when the widget and all its ancestors are shown. Visible
    // members therefore pass only if the window itself is already shown when this runs.
    EXPECT_EQ(c->Widget()->isVisible(), e.visible);
    // For example, BaudRate_Label is Size10Bold, so it must have TextSize 10 and be bold.
    // PageNumber_Label1112 is Bold only, so its TextSize must be 0.
    EXPECT_EQ(c->TextSize(), e.style == Size10 || e.style == Size10Bold ? 10 : 0);
    EXPECT_EQ(c->Bold(), e.style == Bold || e.style == Size10Bold);
    EXPECT_EQ(c->Widget()->font().bold(), c->Bold());
    // A Line has no box to compare; it is checked by its end points after the loop.
    if (std::string(e.cls) == "Line") continue;
    EXPECT_EQ(c->Widget()->geometry(), QRect(e.left, e.top, e.width, e.height));
    EXPECT_EQ(c->Left(), e.left);
    EXPECT_EQ(c->Top(), e.top);
    EXPECT_EQ(c->Width(), e.width);
    EXPECT_EQ(c->Height(), e.height);
    // The small bold notes and steps are read whole: each fits its box.
    if (auto* label = qobject_cast<QLabel*>(c->Widget()); label && c->TextSize() > 0) {
      // This is the text's width in pixels in the label's own font. Step 4, for instance, must fit
      // in 351 pixels. Only labels with a set TextSize are measured here.
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), e.width);
    }
  }

  // The line divides the halves from (375, 25) down to (375, 465).
  Line& line = w.Line1();
  // With X1 equal to X2, the line is vertical. Its widget's rectangle must cover both end points.
  EXPECT_EQ(line.X1(), 375);
  EXPECT_EQ(line.Y1(), 25);
  EXPECT_EQ(line.X2(), 375);
  EXPECT_EQ(line.Y2(), 465);
  EXPECT_TRUE(line.Widget()->geometry().contains(375, 25));
  EXPECT_TRUE(line.Widget()->geometry().contains(375, 465));
}

TEST_F(WindowTest, StartsInTheStateTheOtherPartsRelyOn) {
  Window1& w = W();
  // Row 3 is "115200", the only rate that BaudRate_Label tells the user to use.
  EXPECT_EQ(w.BaudPopup().ListIndex(), 3);
  EXPECT_EQ(w.BaudPopup().List(3), "115200");
  EXPECT_EQ(w.ProgressBar1().Value(), 0);
  EXPECT_EQ(w.ProgressBar1().Maximum(), 100);
  EXPECT_FALSE(w.Serial1().IsOpen());  // creating the window opens no port
  EXPECT_FALSE(w.SendMPUCode1().IsRunning());
  EXPECT_FALSE(w.SendConfigFile1().IsRunning());

  // The reply area takes no typing and has no scroll bars; the command line takes typing.
  EXPECT_TRUE(w.RxText().ReadOnly());
  // qobject_cast returns null when the widget is not a scroll area. The ASSERT then stops the test
  // before that pointer is used.
  auto* area = qobject_cast<QAbstractScrollArea*>(w.RxText().Widget());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  auto* line = qobject_cast<QLineEdit*>(w.TxText().Widget());
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isReadOnly());
  EXPECT_TRUE(line->isEnabled());

  // Step 4 keeps "&&" in its text and shows one ampersand.
  auto* step4 = qobject_cast<QLabel*>(w.Checksum_Label122().Widget());
  ASSERT_NE(step4, nullptr);
  // kMembers expects Text() to keep "&&", while the QLabel's own text holds a single "&". The two
  // tests together therefore require the wrapper to convert one form into the other.
  EXPECT_EQ(step4->text(), QString("4.  Wait until .ktr load is done & LED's return to normal state"));
}

TEST_F(WindowTest, EveryHandledEventIsBoundAndNoOther) {
  Window1& w = W();
  // Each handler is tested for being bound by converting it to bool. PortPopup's Open must stay
  // unbound, while BaudPopup's Open must be bound.
  EXPECT_TRUE(w.Serial1().Error);
  EXPECT_TRUE(w.Serial1().DataAvailable);
  EXPECT_TRUE(w.PortPopup().Change);
  EXPECT_FALSE(w.PortPopup().Open);
  EXPECT_TRUE(w.TxText().KeyDown);
  EXPECT_TRUE(w.TxText().Paste);
  EXPECT_TRUE(w.BaudPopup().Change);
  EXPECT_TRUE(w.BaudPopup().Open);
  for (const char* button : {"ConnectPB", "ConfigPB", "LoadCodePB", "BootloaderPB", "VersionPB", "VersionPB1", "CancelPB"})
    EXPECT_TRUE(w.MemberAs<PushButton>(button).Action) << button;
}

// The members whose widgets take the focus, in the order Tab moves it, from PortPopup round.
std::vector<String> TabOrder(Window1& w) {
  // Only widgets that belong to members are named. Any other widget met in the focus chain is
  // passed over without being recorded.
  std::map<QWidget*, String> names;
  for (auto& m : w.Members())
    if (auto* c = dynamic_cast<RectControl*>(m.get())) names[c->Widget()] = c->Name();
  QWidget* start = w.PortPopup().Widget();
  std::vector<String> order;
  QWidget* at = start;
  do {
    // A widget counts only if its focus policy includes Tab and it is both enabled and visible.
    // This leaves out the disabled CancelPB and the hidden BaudPopup.
    const bool takesTab = (at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisible();
    if (takesTab && names.count(at)) order.push_back(names[at]);
    at = at->nextInFocusChain();
  } while (at != start && order.size() < 100);
  return order;
}

TEST_F(WindowTest, TabMovesThroughTheControlsInTabIndexOrder) {
  Window1& w = W();
  const std::vector<String> order = {"PortPopup", "TxText", "RxText", "ConnectPB", "ConfigPB",
                                     "LoadCodePB", "BootloaderPB", "VersionPB", "VersionPB1"};
  EXPECT_EQ(TabOrder(w), order);

  // "Cancel" joins the round, last, while it is enabled.
  w.CancelPB().Enabled(true);
  std::vector<String> withCancel = order;
  withCancel.push_back("CancelPB");
  EXPECT_EQ(TabOrder(w), withCancel);
  w.CancelPB().Enabled(false);
  EXPECT_EQ(TabOrder(w), order);
}

// A picture of the window shows its state, also texts changed within the last
// frame (a transfer's last status comes just before the picture is taken).
TEST_F(WindowTest, APictureShowsTextsChangedWithinTheFrame) {
  Label& status = W().StatusText();
  auto* shown = qobject_cast<QLabel*>(status.Widget());
  ASSERT_NE(shown, nullptr);
  const String before = status.Text();
  status.Text("first");
  status.Text(".ktr File Load Done");  // waits for the next frame
  // If the label already shows the second text, the frame ended between the two calls. The
  // deferred update cannot be observed then, so the test is skipped rather than failed.
  if (shown->text() == ".ktr File Load Done") GTEST_SKIP() << "the frame ended between the two texts";
  const std::string file = ::testing::TempDir() + "ktr-window-picture.png";
  // The picture must bring the pending text into the widget. After saving, the QLabel has to show
  // the last text set, not "first".
  EXPECT_TRUE(W().SaveImage(file));
  std::remove(file.c_str());
  EXPECT_EQ(shown->text().toStdString(), ".ktr File Load Done");
  status.Text(before);
}

}  // namespace
