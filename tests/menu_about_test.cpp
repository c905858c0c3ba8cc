// The menu bar, the About command and the About window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "app/About.h"
#include "app/MenuBar1.h"
#include "platform/Dialogs.h"
#include "platform/Serial.h"
#include "tests/test_support.h"
#include "tests/text_events.h"
#include "window/Window1.h"

namespace {

using testing_support::Compose;
using testing_support::Drop;
using testing_support::PressKey;

class MenuAboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseSerialPorts({});
    messages.clear();
    platform::SetMsgBoxHook([](const String& text) { messages.push_back(text); });
  }
  void TearDown() override {
    if (Window* about = platform::ImplicitWindow("About.About")) about->Close();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty());
  }
  static Window1& W() { return Window1::Instance(); }
  static void ChooseAbout() { W().ChooseMenuItem(W().AppleAbout()); }
  static About* OpenAbout() { return dynamic_cast<About*>(platform::ImplicitWindow("About.About")); }
  static inline std::vector<String> messages;  // the message boxes shown, none expected
};

struct ExpectedItem {
  const char* menu;  // the menu it lies in, or "" for a menu of the bar
  const char* name;
  const char* cls;
  const char* text;
  const char* shortcut;
};

const ExpectedItem kMenuTree[] = {
    {"", "FileMenu", "MenuItem", "&File", ""},
    {"FileMenu", "FileQuit", "QuitMenuItem", "&Quit", "Cmd+Q"},
    {"", "EditMenu", "MenuItem", "&Edit", ""},
    {"EditMenu", "EditUndo", "MenuItem", "&Undo", "Cmd+Z"},
    {"EditMenu", "UntitledMenu1", "MenuItem", "-", ""},
    {"EditMenu", "EditCut", "MenuItem", "Cu&t", "Cmd+X"},
    {"EditMenu", "EditCopy", "MenuItem", "&Copy", "Cmd+C"},
    {"EditMenu", "EditPaste", "MenuItem", "&Paste", "Cmd+V"},
    {"EditMenu", "EditClear", "MenuItem", "&Delete", ""},
    {"EditMenu", "UntitledMenu0", "MenuItem", "-", ""},
    {"EditMenu", "EditSelectAll", "MenuItem", "Select &All", "Cmd+A"},
    {"EditMenu", "AppleAbout", "AppleMenuItem", "&About KTR-3600 Programmer", ""},
};

TEST_F(MenuAboutTest, MenuTreeIsBuiltOnceInOrder) {
  MenuBar1& bar = MenuBar1::Instance();
  EXPECT_EQ(&MenuBar1::Instance(), &bar);
  EXPECT_EQ(W().MenuBar(), &bar);  // the window shows the application's bar

  // Walk the tree depth first, as it was built.
  std::vector<const MenuItem*> walked;
  std::vector<String> parents;
  for (int i = 0; i < bar.Count(); ++i) {
    walked.push_back(bar.Item(i));
    parents.push_back("");
    for (int j = 0; j < bar.Item(i)->Count(); ++j) {
      walked.push_back(bar.Item(i)->Item(j));
      parents.push_back(bar.Item(i)->Name());
      EXPECT_EQ(bar.Item(i)->Item(j)->Count(), 0);
    }
  }
  ASSERT_EQ(walked.size(), std::size(kMenuTree));
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const ExpectedItem& e = kMenuTree[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(parents[i], e.menu);
    EXPECT_EQ(walked[i]->Name(), e.name);
    EXPECT_STREQ(walked[i]->ClassName(), e.cls);
    EXPECT_EQ(walked[i]->Text(), e.text);
    EXPECT_EQ(walked[i]->KeyboardShortcut(), e.shortcut);
    EXPECT_TRUE(walked[i]->AutoEnable());
    EXPECT_EQ(bar._Lookup(e.name), walked[i]);  // every item, separators too, is found by name
  }
  EXPECT_EQ(&W().FileQuit(), bar._Lookup("FileQuit"));
  EXPECT_EQ(&W().AppleAbout(), bar._Lookup("AppleAbout"));

  // On screen: Quit and About carry the platform's roles; separators are separators.
  auto* frame = qobject_cast<QMainWindow*>(W().Widget());
  ASSERT_NE(frame, nullptr);
  const QList<QAction*> menus = frame->menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  const QList<QAction*> file = menus[0]->menu()->actions();
  const QList<QAction*> edit = menus[1]->menu()->actions();
  ASSERT_EQ(file.size(), 1);
  ASSERT_EQ(edit.size(), 9);
  EXPECT_EQ(file[0]->menuRole(), QAction::QuitRole);
  EXPECT_EQ(file[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(edit[8]->menuRole(), QAction::AboutRole);
  EXPECT_TRUE(edit[1]->isSeparator());
  EXPECT_TRUE(edit[6]->isSeparator());
  EXPECT_EQ(edit[7]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
}

TEST_F(MenuAboutTest, EnablePassEnablesAbout) {
  AppleMenuItem& about = W().AppleAbout();
  about.AutoEnable(false);  // so only the window's own pass can enable it
  about.Enabled(false);
  W().EnableMenuItems();
  EXPECT_TRUE(about.Enabled());
  about.AutoEnable(true);
}

TEST_F(MenuAboutTest, AboutShowsOneWindowUntilClosedThenANewOne) {
  struct Way {
    const char* name;
    std::function<void(About&)> close;
  } ways[] = {
      {"OK", [](About& a) { a.PushButton1().Push(); }},
      {"close button", [](About& a) { a.Widget()->close(); }},
      {"Return key (OK is the default button)",
       [](About& a) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QCoreApplication::sendEvent(a.Widget(), &key);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(OpenAbout(), nullptr);
    EXPECT_FALSE(W()._AppleAbout_Action());
    About* first = OpenAbout();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsOpen());
    EXPECT_TRUE(first->Widget()->isVisible());
    ChooseAbout();  // a second About shows the same window
    EXPECT_EQ(OpenAbout(), first);
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->windowTitle() == "About KTR-3600 Programmer") ++shown;
    EXPECT_EQ(shown, 1);

    QPointer<QWidget> frame = first->Widget();
    way.close(*first);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(OpenAbout(), nullptr);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.isNull());  // the closed window is gone

    ChooseAbout();  // and the next About builds a fresh one
    About* next = OpenAbout();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->IsOpen());
    EXPECT_EQ(next->StaticText1().Text().substr(0, 32), "KTR-3600 Programmer Version 1.24");
    next->Close();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

TEST_F(MenuAboutTest, AboutWindowShowsItsTextLineByLine) {
  ChooseAbout();
  ASSERT_NE(OpenAbout(), nullptr);
  About& about = *OpenAbout();
  EXPECT_EQ(about.Title(), "About KTR-3600 Programmer");
  EXPECT_EQ(about.Width(), 548);
  EXPECT_EQ(about.Height(), 323);
  EXPECT_EQ(about.Content()->palette().color(QPalette::Window), QColor(Qt::white));
  ASSERT_EQ(about.Members().size(), 2u);

  const String text = about.StaticText1().Text();
  EXPECT_EQ(text.find('\n'), String::npos);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\r');
  std::vector<String> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\r', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::vector<String> expected = {
      "KTR-3600 Programmer Version 1.24",
      "",
      "",
      "Important Notes:",
      "",
      "1. Ensure that power will not be interrupted, and the USB connection will not be disconnected during the "
      "KTR-3600 firmware update process.",
      "",
      "2. The KTR-3600 should be connected to the computer with a USB cable and powered on BEFORE opening this "
      "KTR-3600 Programmer application. If not, you may close this program and reopen it without powering down "
      "the KTR-3600.",
      "",
      "3. Whenever the KTR-3600 is powered off and back on, click the Reconnect Button before sending any USB "
      "commands to the KTR-3600. Failure to do so may cause this program to quit responding.",
      "",
      "",
  };
  EXPECT_EQ(lines, expected);

  const Label& label = about.StaticText1();
  EXPECT_EQ(label.Widget()->geometry(), QRect(27, 14, 501, 263));
  EXPECT_EQ(label.TextSize(), 12);
  auto* shown = qobject_cast<QLabel*>(label.Widget());
  ASSERT_NE(shown, nullptr);
  EXPECT_LE(shown->heightForWidth(501), 263);  // all three notes show
  const PushButton& ok = about.PushButton1();
  EXPECT_EQ(ok.Caption(), "OK");
  EXPECT_EQ(ok.Widget()->geometry(), QRect(471, 283, 68, 20));
  EXPECT_EQ(ok.TextSize(), 12);
  EXPECT_TRUE(ok.Default());
}

TEST_F(MenuAboutTest, EnlargedAboutKeepsOkAtTheCorner) {
  ChooseAbout();
  ASSERT_NE(OpenAbout(), nullptr);
  About& about = *OpenAbout();
  for (QSize size : {QSize(800, 500), QSize(600, 400)}) {
    about.Resize(size.width(), size.height());
    QCoreApplication::processEvents();
    ASSERT_EQ(about.Width(), size.width());
    ASSERT_EQ(about.Height(), size.height());
    const QRect ok = about.PushButton1().Widget()->geometry();
    EXPECT_EQ(ok.size(), QSize(68, 20));
    EXPECT_EQ(about.Width() - (ok.x() + ok.width()), 9);
    EXPECT_EQ(about.Height() - (ok.y() + ok.height()), 20);
    EXPECT_EQ(about.StaticText1().Widget()->geometry(), QRect(27, 14, 501, 263));
  }
}

// The edit items act on the text control that has the focus.
TEST_F(MenuAboutTest, EditItemsActOnTheFocusedTextField) {
  TextField& field = W().TxText();
  const String before = field.Text();
  field.Text("");
  field.SetFocus();
  QCoreApplication::processEvents();
  if (!field.HasFocus()) GTEST_SKIP() << "the platform gives the field no focus";
  for (const char* key : {"a", "b", "c"}) field.TypeKey(key);  // typed, so Undo can take it back
  ASSERT_EQ(field.Text(), "abc");
  W().ChooseMenuItem(W().EditSelectAll());
  W().ChooseMenuItem(W().EditClear());
  EXPECT_EQ(field.Text(), "");
  W().ChooseMenuItem(W().EditUndo());
  EXPECT_EQ(field.Text(), "abc");
  field.Text(before);
}

// Presses the paste key (Ctrl+V) in a line edit.
void PressPasteKey(QLineEdit* edit) { PressKey(edit, Qt::CTRL | Qt::Key_V); }

// Types "ver" and Return in the command line: the line is sent, and shown until the next key.
void SendVer(TextField& field) {
  field.Text("");
  for (const char* key : {"v", "e", "r", "\r"}) field.TypeKey(key);
}

// Chooses an item (its text as QLineEdit gives it: "&Paste", "Cu&t") in a line
// edit's own context menu.
void ChooseFromOwnMenu(QLineEdit* edit, const QString& item) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(edit, &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr) << "no context menu";
  bool found = false;
  for (QAction* action : menu->actions())
    if (action->text().section(u'\t', 0, 0) == item) {
      found = true;
      action->trigger();
    }
  menu->close();
  EXPECT_TRUE(found) << "no item " << item.toStdString() << " in the context menu";
}

void PasteFromOwnMenu(QLineEdit* edit) { ChooseFromOwnMenu(edit, QLineEdit::tr("&Paste")); }

// Whichever way text comes into the command line, the field keeps one line of
// one-byte characters: of text with line ends only the first line, with the rest
// of the field after it, and no character that would reach the device as "?".
TEST_F(MenuAboutTest, TheCommandLineKeepsOneLineOfBytesWhicheverWayTextComesIn) {
  TextField& field = W().TxText();
  auto* edit = qobject_cast<QLineEdit*>(field.Widget());
  ASSERT_NE(edit, nullptr);
  const String before = field.Text();
  QClipboard* clipboard = QApplication::clipboard();
  const QString incoming = QString::fromUtf8("I\u2603D\U0001F600?\r\n#Boot");
  QMimeData dropped;
  dropped.setText(incoming);
  struct Way {
    const char* what;
    std::function<void()> bring;
    String shown;
  } ways[] = {
      {"the paste key",
       [&] {
         clipboard->setText(incoming);
         PressPasteKey(edit);
       },
       "<ID?>"},
      {"the field's own menu",
       [&] {
         clipboard->setText(incoming);
         PasteFromOwnMenu(edit);
       },
       "<ID?>"},
      {"an input method", [&] { Compose(edit, {}, incoming); }, "<ID?>"},
      {"a drop at the start", [&] { Drop(edit, dropped, QPoint(0, edit->height() / 2)); }, "ID?<>"},
      {"the program", [&] { field.Text("ID?\r\n#Boot"); }, "ID?"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    field.Text("");
    for (const char* key : {"<", ">"}) field.TypeKey(key);  // typed: no sent line is left to empty
    edit->setCursorPosition(1);
    way.bring();
    EXPECT_EQ(field.Text(), way.shown);
    EXPECT_EQ(edit->text().toStdString(), way.shown);  // what the field shows
  }
  field.Text(before);
}

// After a line was sent, a paste by either menu leaves the command line as the
// paste key does: the pasted line alone, which the next Return sends. Undo then
// takes the paste back; a paste that the field had to cut leaves nothing to undo.
TEST_F(MenuAboutTest, APasteAfterASendLeavesThePastedLineByMenuAsByKey) {
  TextField& field = W().TxText();
  auto* edit = qobject_cast<QLineEdit*>(field.Widget());
  ASSERT_NE(edit, nullptr);
  const String before = field.Text();
  field.SetFocus();
  QCoreApplication::processEvents();
  if (!field.HasFocus()) GTEST_SKIP() << "the platform gives the field no focus";
  struct Way {
    const char* what;
    std::function<void()> paste;
  } ways[] = {
      {"the paste key", [&] { PressPasteKey(edit); }},
      {"Edit > Paste", [&] { W().ChooseMenuItem(W().EditPaste()); }},
      {"the field's own menu", [&] { PasteFromOwnMenu(edit); }},
  };
  struct Clipboard {
    const char* text;
    String afterUndo;
  } clipboards[] = {{"ID?", ""}, {"ID?\n#Boot", "ID?"}};
  for (const auto& way : ways)
    for (const auto& clipboard : clipboards) {
      SCOPED_TRACE(std::string(way.what) + ", " + clipboard.text);
      SendVer(field);
      ASSERT_EQ(field.Text(), "ver");
      QApplication::clipboard()->setText(clipboard.text);
      way.paste();
      EXPECT_EQ(field.Text(), "ID?");
      W().ChooseMenuItem(W().EditUndo());
      EXPECT_EQ(field.Text(), clipboard.afterUndo);
    }
  W().GetEntireReply = false;  // no answer comes from the closed port
  field.Text(before);
}

// A drag of text from another program, dropped in the field's middle.
void DropText(QWidget* edit, const QString& text) {
  QMimeData data;
  data.setText(text);
  Drop(edit, data);
}

void MiddleClick(QWidget* edit) {
  const QPointF at = edit->rect().center();
  const QPointF global = edit->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::MiddleButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(edit, &press);
  QCoreApplication::sendEvent(edit, &release);
}

// A way text comes into the command line after a send, and what the field shows then.
struct TextWay {
  std::string what;
  std::function<void(QLineEdit*)> bring;
  String shown;         // the field right after
  String shownAfterKey;  // and after a typed "x"
};

// After "ver" was sent, brings text into the command line by each way, then types "x".
void AfterASend(const TextWay* begin, const TextWay* end) {
  TextField& field = Window1::Instance().TxText();
  auto* edit = qobject_cast<QLineEdit*>(field.Widget());
  ASSERT_NE(edit, nullptr);
  const String before = field.Text();
  for (const TextWay* way = begin; way != end; ++way) {
    SCOPED_TRACE(way->what);
    SendVer(field);
    ASSERT_EQ(field.Text(), "ver");
    way->bring(edit);
    EXPECT_EQ(field.Text(), way->shown);
    edit->setReadOnly(false);  // as a way may have left it
    field.TypeKey("x");
    EXPECT_EQ(field.Text(), way->shownAfterKey);
  }
  Window1::Instance().GetEntireReply = false;  // no answer comes from the closed port
  field.Text(before);
}

// After a send, text that comes in by no typed character (a paste key, a drop from
// outside, an input method's commit) starts the command line afresh, as a typed
// key does: the new text alone, and the next key adds to it. What brings no text
// (a drop of no text, a composition taken back, anything in a read-only field)
// leaves the sent line for the next key to empty.
TEST_F(MenuAboutTest, AfterASendTextThatComesInByNoTypedKeyStandsAlone) {
  QClipboard* clipboard = QApplication::clipboard();
  const TextWay ways[] = {
      {"Ctrl+V", [&](QLineEdit* e) { clipboard->setText("ID?"); PressKey(e, Qt::CTRL | Qt::Key_V); },
       "ID?", "ID?x"},
      {"Shift+Insert", [&](QLineEdit* e) { clipboard->setText("ID?"); PressKey(e, Qt::SHIFT | Qt::Key_Insert); },
       "ID?", "ID?x"},
      {"Shift+Insert of two lines",
       [&](QLineEdit* e) { clipboard->setText("ID?\r\n#Boot"); PressKey(e, Qt::SHIFT | Qt::Key_Insert); },
       "ID?", "ID?x"},
      {"a drop", [](QLineEdit* e) { DropText(e, "ID?"); }, "ID?", "ID?x"},
      {"a drop of two lines", [](QLineEdit* e) { DropText(e, "ID?\n#Boot"); }, "ID?", "ID?x"},
      {"an input method's commit", [](QLineEdit* e) { Compose(e, "", "ID?"); }, "ID?", "ID?x"},
      {"a composition", [](QLineEdit* e) { Compose(e, "\u00B4"); Compose(e, "", "\u00E9"); }, "\xE9", "\xE9x"},
      {"a drop of no text",
       [](QLineEdit* e) {
         QMimeData data;
         data.setData("application/octet-stream", "ID?");
         Drop(e, data);
       },
       "ver", "x"},
      {"a composition taken back", [](QLineEdit* e) { Compose(e, "\u00B4"); Compose(e, ""); }, "ver", "x"},
      {"Shift+Insert in a read-only field",
       [&](QLineEdit* e) {
         e->setReadOnly(true);
         clipboard->setText("ID?");
         PressKey(e, Qt::SHIFT | Qt::Key_Insert);
       },
       "ver", "x"},
      {"a drop on a read-only field", [](QLineEdit* e) { e->setReadOnly(true); DropText(e, "ID?"); }, "ver", "x"},
      {"a commit to a read-only field", [](QLineEdit* e) { e->setReadOnly(true); Compose(e, "", "ID?"); }, "ver", "x"},
  };
  AfterASend(std::begin(ways), std::end(ways));
}

// The middle button pastes the selection where the platform has one (X11).
TEST_F(MenuAboutTest, AfterASendAMiddleClickPasteStandsAlone) {
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard->supportsSelection()) GTEST_SKIP() << "the platform has no selection clipboard";
  const TextWay ways[] = {
      {"a middle click", [&](QLineEdit* e) { clipboard->setText("ID?\n#Boot", QClipboard::Selection); MiddleClick(e); },
       "ID?", "ID?x"},
      {"a middle click in a read-only field",
       [&](QLineEdit* e) {
         e->setReadOnly(true);
         clipboard->setText("ID?", QClipboard::Selection);
         MiddleClick(e);
       },
       "ver", "x"},
  };
  AfterASend(std::begin(ways), std::end(ways));
}

// After a send, the Edit menu's commands act as their items do, whether chosen by
// key, in the Edit menu or in the field's own menu, and no key handler runs for
// their keys. Copy and Select All change nothing: the next key still empties the
// sent line. Cut, Delete, Undo and Redo change it, and what they leave is the
// field's line: the next key adds to it (or replaces the selection that an undo
// brings back). `er` of "ver" is selected first.
TEST_F(MenuAboutTest, AfterASendTheEditCommandsActAsTheirMenuItems) {
  QClipboard* clipboard = QApplication::clipboard();
  Window1& w = W();
  auto item = [&w](MenuItem& i) { return [&w, &i](QLineEdit*) { w.ChooseMenuItem(i); }; };
  auto own = [](const char* text) { return [text](QLineEdit* e) { ChooseFromOwnMenu(e, QLineEdit::tr(text)); }; };
  auto copies = [clipboard](std::function<void(QLineEdit*)> copy) {
    return [clipboard, copy](QLineEdit* e) {
      clipboard->setText("elsewhere");
      e->setSelection(1, 2);
      copy(e);
      EXPECT_EQ(clipboard->text().toStdString(), "er");
    };
  };
  auto onSelection = [](std::function<void(QLineEdit*)> edit) {
    return [edit](QLineEdit* e) {
      e->setSelection(1, 2);
      edit(e);
    };
  };
  // Deletes `er` by Edit > Delete, then takes it back by `undo`.
  auto undoes = [&w](std::function<void(QLineEdit*)> undo) {
    return [&w, undo](QLineEdit* e) {
      e->setSelection(1, 2);
      w.ChooseMenuItem(w.EditClear());
      ASSERT_EQ(e->text().toStdString(), "v");
      undo(e);
    };
  };
  // Deletes `er` by Edit > Delete, takes it back by Edit > Undo and does it again by `redo`.
  auto redoes = [&w](std::function<void(QLineEdit*)> redo) {
    return [&w, redo](QLineEdit* e) {
      e->setSelection(1, 2);
      w.ChooseMenuItem(w.EditClear());
      w.ChooseMenuItem(w.EditUndo());
      ASSERT_EQ(e->text().toStdString(), "ver");
      redo(e);
    };
  };
  std::vector<TextWay> ways = {
      {"Edit > Copy", copies(item(w.EditCopy())), "ver", "x"},
      {"the field's Copy", copies(own("&Copy")), "ver", "x"},
      {"Edit > Select All", item(w.EditSelectAll()), "ver", "x"},
      {"the field's Select All", own("Select All"), "ver", "x"},
      {"Edit > Cut", onSelection(item(w.EditCut())), "v", "vx"},
      {"the field's Cut", onSelection(own("Cu&t")), "v", "vx"},
      {"Edit > Delete", onSelection(item(w.EditClear())), "v", "vx"},
      {"the field's Delete", onSelection(own("Delete")), "v", "vx"},
      {"Edit > Undo", undoes(item(w.EditUndo())), "ver", "vx"},
      {"the field's Undo", undoes(own("&Undo")), "ver", "vx"},
      {"the field's Redo", redoes(own("&Redo")), "v", "vx"},
      {"Ctrl+X in a read-only field",
       [](QLineEdit* e) {
         e->setReadOnly(true);
         e->setSelection(1, 2);
         PressKey(e, Qt::CTRL | Qt::Key_X);
       },
       "ver", "x"},
  };
  // Every key of each command on this platform (Ctrl+C, Ctrl+Insert, Shift+Delete,
  // Ctrl+Shift+Z, ...), with the text a keyboard gives it.
  auto byKeys = [&](QKeySequence::StandardKey command, auto way, const char* shown, const char* shownAfterKey) {
    for (const QKeySequence& sequence : QKeySequence::keyBindings(command)) {
      const QKeyCombination k = sequence[0];
      ways.push_back({sequence.toString(QKeySequence::PortableText).toStdString(),
                      way([k](QLineEdit* e) { PressKey(e, k); }), shown, shownAfterKey});
    }
  };
  auto as = [](std::function<void(QLineEdit*)> f) { return f; };
  byKeys(QKeySequence::Copy, copies, "ver", "x");
  byKeys(QKeySequence::SelectAll, as, "ver", "x");
  byKeys(QKeySequence::Cut, onSelection, "v", "vx");
  byKeys(QKeySequence::Undo, undoes, "ver", "vx");
  byKeys(QKeySequence::Redo, redoes, "v", "vx");
  W().TxText().SetFocus();  // the Edit menu acts on the focused field
  QCoreApplication::processEvents();
  if (!W().TxText().HasFocus()) GTEST_SKIP() << "the platform gives the field no focus";
  AfterASend(ways.data(), ways.data() + ways.size());
}

// The window's port, linked to a pty that plays the device while it lives.
class LinkedDevice {
 public:
  LinkedDevice() : saved_(Window1::Instance().Serial1().SerialPort()) {
    Serial& port = Window1::Instance().Serial1();
    port.SerialPort(std::make_shared<SerialPort>("device", device_.Path()));
    opened_ = port.Open();
  }
  ~LinkedDevice() {
    Serial& port = Window1::Instance().Serial1();
    port.Close();
    port.SerialPort(saved_);
    Window1::Instance().GetEntireReply = false;  // the device answers nothing
  }
  bool Opened() const { return opened_; }
  // What the program has sent since the last call, once it has sent `expected` or
  // after a second.
  std::string Received(const std::string& expected) {
    std::string received;
    testing_support::RunUntil([&] { return (received += device_.Received()) == expected; }, 1000);
    return received;
  }

 private:
  testing_support::Pty device_;
  std::shared_ptr<SerialPort> saved_;
  bool opened_ = false;
};

// The Edit menu as the window shows it.
QMenu* EditMenu() {
  auto* frame = qobject_cast<QMainWindow*>(Window1::Instance().Widget());
  return frame ? frame->menuBar()->actions().value(1)->menu() : nullptr;
}

// A key where the keyboard focus is, as the window system delivers it.
void PressKeyHere(QKeyCombination key) {
  ASSERT_TRUE(testing_support::PressKeyWhereFocused(key)) << "nothing has the keyboard focus";
  QCoreApplication::processEvents();  // a menu shows or goes
}

// Opens the Edit menu from the keyboard (Alt+E); the menu that opened, or nil. It
// opens as for the first time: once the arrows have moved through the menu, it
// keeps the focus they gave it, and later openings take the focus by another road.
QMenu* OpenEditMenuByKey() {
  QMenu* edit = EditMenu();
  if (!edit) return nullptr;
  edit->clearFocus();
  PressKeyHere(Qt::ALT | Qt::Key_E);
  return QApplication::activePopupWidget() == edit ? edit : nullptr;
}

// Chooses an item of the open menu by the arrows and Return: Down until the item is
// the active one.
void ChooseByArrows(QMenu* menu, const QString& text) {
  for (int i = 0; i < 2 * menu->actions().size() && (!menu->activeAction() || menu->activeAction()->text() != text); ++i)
    PressKeyHere(Qt::Key_Down);
  ASSERT_NE(menu->activeAction(), nullptr);
  ASSERT_EQ(menu->activeAction()->text(), text);
  PressKeyHere(Qt::Key_Return);
}

// Gives the command line the focus in the active window, and lets what the
// window's activation started run out: the field drops its selection when the
// window is activated while it has no focus, as while a menu is open.
bool FocusCommandLine() {
  TextField& field = Window1::Instance().TxText();
  QWidget* window = field.Widget()->window();
  field.SetFocus();
  const bool focused =
      testing_support::RunUntil([&] { return field.HasFocus() && QApplication::activeWindow() == window; });
  testing_support::RunFor(50);
  return focused;
}

// Puts "ver?" in the command line, sent or not, and selects `ver` from its end, as
// a drag to the left does: the cursor stands before `v`.
void SelectVer(TextField& field, bool sent) {
  field.Text("");
  for (const char* key : {"v", "e", "r", "?"}) field.TypeKey(key);
  if (sent) field.TypeKey("\r");
  Window1::Instance().GetEntireReply = false;  // the device answers nothing
  static_cast<QLineEdit*>(field.Widget())->setSelection(3, -3);
}

// The Edit menu opened from the keyboard acts on the command line's selection as
// it does when opened by a click, whether the item is chosen by its access key or
// by the arrows and Return, after a send and not. Cut and Delete change the line,
// which Return then sends; Copy changes nothing, so after a send the sent line is
// still emptied by Return, which sends a bare CR.
TEST_F(MenuAboutTest, TheEditMenuOpenedFromTheKeyboardActsOnTheSelection) {
  TextField& field = W().TxText();
  const String before = field.Text();
  LinkedDevice device;
  ASSERT_TRUE(device.Opened());
  if (!FocusCommandLine()) GTEST_SKIP() << "the platform gives the field no focus";
  QClipboard* clipboard = QApplication::clipboard();
  struct Item {
    const char* text;  // as the menu shows it
    Qt::Key accessKey;
    String shown;      // the field after it
    std::string copied;
    std::string sentAfterASend, sent;  // what Return sends then
  } items[] = {
      {"Cu&t", Qt::Key_T, "?", "ver", "?\r", "?\r"},
      {"&Copy", Qt::Key_C, "ver?", "ver", "\r", "ver?\r"},
      {"&Delete", Qt::Key_D, "?", "elsewhere", "?\r", "?\r"},
  };
  for (const Item& item : items)
    for (const bool byArrows : {false, true})
      for (const bool afterASend : {true, false}) {
        SCOPED_TRACE(std::string(item.text) + (byArrows ? " by the arrows" : " by its access key") +
                     (afterASend ? ", after a send" : ""));
        SelectVer(field, afterASend);
        ASSERT_EQ(device.Received(afterASend ? "ver?\r" : ""), afterASend ? "ver?\r" : "");
        clipboard->setText("elsewhere");
        QMenu* menu = OpenEditMenuByKey();
        ASSERT_NE(menu, nullptr) << "Alt+E opened no Edit menu";
        if (byArrows) ChooseByArrows(menu, item.text);
        else PressKeyHere(item.accessKey);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_TRUE(field.HasFocus());
        EXPECT_EQ(field.Text(), item.shown);
        EXPECT_EQ(clipboard->text().toStdString(), item.copied);
        field.TypeKey("\r");
        const std::string sent = afterASend ? item.sentAfterASend : item.sent;
        EXPECT_EQ(device.Received(sent), sent);
      }
  field.Text(before);
}

// The command line keeps its selection and cursor while the menu bar has the focus,
// and for it alone: the focus that goes on to another control takes the selection
// with it, from the field or from the menu bar.
TEST_F(MenuAboutTest, TheCommandLineKeepsItsSelectionForTheMenuBarAlone) {
  TextField& field = W().TxText();
  auto* edit = qobject_cast<QLineEdit*>(field.Widget());
  ASSERT_NE(edit, nullptr);
  const String before = field.Text();
  struct Way {
    const char* what;
    std::function<void()> leave;
    bool backInTheField;
  } ways[] = {
      {"Alt+E, then Escape twice",
       [&] {
         ASSERT_NE(OpenEditMenuByKey(), nullptr);
         PressKeyHere(Qt::Key_Escape);  // the menu closes; the menu bar keeps the focus
         PressKeyHere(Qt::Key_Escape);  // and gives it back
       },
       true},
      {"Tab", [] { PressKeyHere(Qt::Key_Tab); }, false},
      {"Alt+E, Escape, then a click in the reply area",
       [&] {
         ASSERT_NE(OpenEditMenuByKey(), nullptr);
         PressKeyHere(Qt::Key_Escape);
         W().RxText().SetFocus();
       },
       false},
  };
  for (const Way& way : ways)
    for (const bool sent : {true, false}) {
      SCOPED_TRACE(std::string(way.what) + (sent ? ", after a send" : ""));
      if (!FocusCommandLine()) GTEST_SKIP() << "the platform gives the field no focus";
      SelectVer(field, sent);
      way.leave();
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      EXPECT_EQ(field.HasFocus(), way.backInTheField);
      EXPECT_EQ(edit->selectedText().toStdString(), way.backInTheField ? "ver" : "");
      if (!way.backInTheField) continue;
      EXPECT_EQ(edit->cursorPosition(), 0);
      EXPECT_EQ(field.Text(), "ver?");  // no key reached it
    }
  W().GetEntireReply = false;  // no answer comes from the closed port
  field.Text(before);
}

// The reply area takes no typing: the items that change text leave it as it is, on
// screen and for the program, and leave the clipboard alone; Copy and Select All work.
TEST_F(MenuAboutTest, EditItemsChangeNothingInTheReadOnlyReplyArea) {
  TextArea& area = W().RxText();
  auto* shown = qobject_cast<QPlainTextEdit*>(area.Widget());
  ASSERT_NE(shown, nullptr);
  const String before = area.Text();
  const String reply = "Verify Connection";
  area.Text(reply);
  area.SetFocus();
  QCoreApplication::processEvents();
  if (!area.HasFocus()) GTEST_SKIP() << "the platform gives the area no focus";
  QClipboard* clipboard = QApplication::clipboard();
  for (MenuItem* item : {&W().EditClear(), &W().EditCut(), &W().EditPaste(), &W().EditUndo()}) {
    SCOPED_TRACE(item->Name());
    clipboard->setText("typed elsewhere");
    W().ChooseMenuItem(W().EditSelectAll());
    ASSERT_EQ(shown->textCursor().selectedText().toStdString(), reply);
    W().ChooseMenuItem(*item);
    EXPECT_EQ(area.Text(), reply);
    EXPECT_EQ(shown->toPlainText().toStdString(), reply);
    EXPECT_EQ(clipboard->text().toStdString(), "typed elsewhere");
  }
  W().ChooseMenuItem(W().EditSelectAll());
  W().ChooseMenuItem(W().EditCopy());
  EXPECT_EQ(clipboard->text().toStdString(), reply);
  EXPECT_EQ(area.Text(), reply);
  area.Text(before);
}

}  // namespace
