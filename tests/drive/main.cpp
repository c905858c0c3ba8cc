// ktr-drive: runs the KTR-3600 Programmer in-process, through the same start-up as
// its main, and acts on it as a user would, from a script (see kUsage).
#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QEventLoop>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QStringDecoder>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Runtime.h"
#include "platform/Serial.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/drive/escape.h"
#include "tests/text_events.h"
#include "transfer/Transfer.h"
#include "window/Window1.h"

namespace {

// Parses a script of action lines, taken from the arguments or from standard input, into Actions
// before anything runs, then starts the program through ProgramMain and lets a Driver play the
// actions once the event loop has started. A parse error ends the run with status 2 before any
// window exists. The paths of every `ports` line are gathered and handed to the platform's port
// list. The open-file dialog and the message box go through hooks that use the Driver's queued
// answers and print to standard output. The Driver finds the window's members by name, turns each
// action into Qt input or menu choices, and runs nested event loops for waits, focus and idle
// time. A status it sets (1 or 2) replaces the program's own exit code.
constexpr char kUsage[] = R"(Usage: ktr-drive [ACTION]...
Runs the KTR-3600 Programmer and acts on it from a script: each argument is one
action line or, with no argument, standard input holds one action per line
(blank lines and lines starting with # are skipped). Qt's offscreen platform is
used unless a display or QT_QPA_PLATFORM is set.

  ports PATH...          the system's serial ports (before every other action)
  select N               choose row N of PortPopup
  press NAME             click the push button NAME
  type TEXT              type TEXT (UTF-8) into TxText, one key per character,
                         then Return
  paste TEXT             put TEXT (UTF-8, read with the dump's escapes) on the
                         clipboard, focus TxText and choose Edit > Paste
  key SEQUENCE           press one key with its modifiers in TxText, written as
                         Qt's portable key sequences write it (Shift+Insert,
                         Ctrl+V, Return, A); the key carries the text a keyboard
                         gives it (Ctrl+V "\x16", Shift+Insert none, A "a") and
                         goes to TxText itself, even while a menu is open; a
                         shortcut of the window that TxText does not take
                         (Alt+E) comes first
  keys KEY...            press each KEY in turn (written as for key) where the
                         keyboard focus is, as the window system delivers it: to
                         an open menu, or else to the focused control after its
                         window's shortcuts, so that Alt+E opens the Edit menu
                         and T then chooses Cu&t
  drop TEXT              drag TEXT (UTF-8, read with the dump's escapes) from
                         outside the window and drop it on TxText
  compose TEXT           an input method commits TEXT (UTF-8, read with the
                         dump's escapes) into TxText, which it focuses first
  mark START COUNT       select COUNT characters of TxText from START (0-based),
                         as a mouse drag does, with no key; TxText takes the focus
  item NAME              choose the menu item NAME (EditCut, EditClear, EditUndo,
                         ...) as a click would; a note when it is disabled
  choose PATH | cancel   the answer to the next open-file dialog
  wait NAME TEXT SECONDS run until NAME's text (the dump's third column) is
                         TEXT, read with the dump's escapes; fail after SECONDS.
                         NAME may also be one of the window's own properties:
                         Window1.Reply, Window1.GetEntireReply, Window1.f (the
                         chosen file's path, empty for nil)
  idle SECONDS           run the event loop that long
  dump                   one line per member of the window
  menu                   the menu tree
  about                  choose the About item
  screenshot FILE        save a PNG of the window
  quit                   choose Quit
  timeouts ERASE REPLY   how many seconds the transfers wait for the device's
                         answer to the erase and to every other step

A message box prints "msgbox: TEXT"; a dialog with no queued answer cancels.
Exit status: the program's; 1 after a failed wait, 2 after a script error.
)";

using ktrdrive::Escape;

// Each line of output is written and flushed at once.
void Print(const std::string& line) {
  // Flushing after each line lets a reader of a pipe see every line as it is printed, even while
  // the event loop keeps the program busy.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Thrown both while parsing and while running; ParseScript adds the line number before rethrowing,
// and Driver::Run prints it itself and sets status 2.
struct ScriptError {
  std::string message;
};

// ---------------------------------------------------------------- the script

enum class Kind {
  // One kind per verb, except that `choose` and `cancel` both only queue an answer for the next
  // open-file dialog.
  Ports, Select, Press, Type, Paste, Key, Keys, Drop, Compose, Mark, Item, Choose, Cancel, Wait, Idle, Dump, Menu, About,
  Screenshot, Quit, Timeouts
};

// Fields are shared between verbs: `row` is select's row and mark's start, and `seconds` is the
// wait or idle time and also the erase time-out of `timeouts`.
struct Action {
  // The 1-based line in the script, counting blank and comment lines, so that messages point at
  // the script as written.
  int line = 0;
  Kind kind = Kind::Dump;
  std::string name;                // press, wait: the member; item: the menu item
  std::string text;                // type, choose, screenshot; paste, drop, compose, wait: unescaped
  std::u32string characters;       // type: the text's characters
  QKeyCombination key;             // key
  std::vector<QKeyCombination> keys;  // keys
  std::vector<std::string> paths;  // ports
  int row = 0;                     // select; mark: the first character
  int count = 0;                   // mark: how many characters
  double seconds = 0;              // wait, idle; timeouts: the erase
  double reply = 0;                // timeouts: every other step
};

// Runs of spaces and tabs count as one separator and edge blanks are dropped, e.g. " a\t b " gives
// {"a", "b"}; when the last word has no blank after it, `end` is npos and the loop stops.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = s.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = s.find_first_of(" \t", at);
    words.push_back(s.substr(at, end - at));
    at = end;
  }
  return words;
}

// strtod must use up the whole word, and the value must be finite and within 0..1e6: "2.5" passes,
// while "2s", "-1" and "inf" fail.
double Seconds(const std::string& word) {
  const char* begin = word.c_str();
  char* end = nullptr;
  const double s = std::strtod(begin, &end);
  if (word.empty() || end != begin + word.size() || !std::isfinite(s) || s < 0 || s > 1e6)
    throw ScriptError{"bad number '" + word + "'"};
  return s;
}

// TEXT read as UTF-8; a script error when it is none.
std::u32string Characters(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  // Any byte sequence that is not valid UTF-8 sets hasError, so a bad text stops the script before
  // it runs.
  if (utf8.hasError()) throw ScriptError{"not UTF-8: '" + Escape(text) + "'"};
  std::u32string characters;
  // toUcs4 gives code points, so a character outside the Basic Multilingual Plane becomes one
  // char32_t, and `type` sends it as one key, not two halves.
  for (const auto c : decoded.toUcs4()) characters += static_cast<char32_t>(c);
  return characters;
}

// TEXT read with the dump's escapes; a script error for a bad one.
std::string Unescaped(const std::string& text) {
  const auto unescaped = ktrdrive::Unescape(text);
  if (!unescaped) throw ScriptError{"bad escape in '" + text + "'"};
  return *unescaped;
}

// A key with its modifiers, as Qt's portable key sequences write it; a script
// error for anything but one known key.
QKeyCombination KeyOf(const std::string& word) {
  // PortableText reads "Ctrl+V" the same way on every platform; count() != 1 rejects an empty word
  // and a multi-key chord such as "Ctrl+A, B", and Key_unknown rejects a name Qt does not know.
  const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(word), QKeySequence::PortableText);
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) throw ScriptError{"bad key '" + word + "'"};
  return sequence[0];
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

int Row(const std::string& word) {
  int n = -1;
  // from_chars must take the whole word as a non-negative decimal int: "3x", "-1" and a value too
  // large for int (result_out_of_range) all fail.
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || n < 0)
    throw ScriptError{"bad number '" + word + "'"};
  return n;
}

// One action line, which is neither blank nor a comment.
Action Parse(const std::string& line) {
  // ParseScript has already skipped blank lines, so `start` is never npos here.
  const std::size_t start = line.find_first_not_of(" \t");
  const std::size_t verbEnd = line.find_first_of(" \t", start);
  const std::string verb = line.substr(start, verbEnd - start);
  // Only the one blank after the verb is removed, so later and trailing blanks stay part of the
  // text: "type  a b" types " a b".
  const std::string rest = verbEnd == std::string::npos ? "" : line.substr(verbEnd + 1);  // after one blank
  const std::vector<std::string> args = Words(rest);
  auto noArgument = [&](Kind kind) {
    if (!args.empty()) throw ScriptError{verb + " takes no argument"};
    Action a;
    a.kind = kind;
    return a;
  };
  auto oneArgument = [&](const char* what) {
    if (args.size() != 1) throw ScriptError{verb + " needs " + what};
    return args[0];
  };
  // At least one word is required, yet the whole rest is kept as written, so a path with spaces
  // stays one argument.
  auto wholeRest = [&](Kind kind, const char* what) {
    if (args.empty()) throw ScriptError{verb + " needs " + what};
    Action a;
    a.kind = kind;
    a.text = rest;
    return a;
  };

  Action a;
  if (verb == "ports") {
    a.kind = Kind::Ports;
    a.paths = args;
  } else if (verb == "select") {
    a.kind = Kind::Select;
    a.row = Row(oneArgument("a row number"));
  } else if (verb == "press") {
    a.kind = Kind::Press;
    a.name = oneArgument("a member name");
  } else if (verb == "type") {
    a.kind = Kind::Type;
    a.text = rest;
    // The code points are kept for the run; Do sends them one key each.
    a.characters = Characters(a.text);  // read now, so that a script that is no UTF-8 fails before it runs
  } else if (verb == "paste") {
    a.kind = Kind::Paste;
    a.text = Unescaped(rest);
    // The escapes are undone first, so the check covers bytes written as \xHH.
    Characters(a.text);  // only to fail now on a text that is no UTF-8
  } else if (verb == "key") {
    a.kind = Kind::Key;
    a.key = KeyOf(oneArgument("one key, as in Shift+Insert"));
  } else if (verb == "keys") {
    if (args.empty()) throw ScriptError{"keys needs one key or more, as in Alt+E T"};
    a.kind = Kind::Keys;
    for (const std::string& word : args) a.keys.push_back(KeyOf(word));
  } else if (verb == "drop" || verb == "compose") {
    a.kind = verb == "drop" ? Kind::Drop : Kind::Compose;
    a.text = Unescaped(rest);
    Characters(a.text);  // only to fail now on a text that is no UTF-8
  } else if (verb == "mark") {
    // Both numbers go through Row and so cannot be negative; whether they fit TxText's text is
    // checked only when the action runs.
    if (args.size() != 2) throw ScriptError{"mark needs START COUNT"};
    a.kind = Kind::Mark;
    a.row = Row(args[0]);
    a.count = Row(args[1]);
  } else if (verb == "item") {
    a.kind = Kind::Item;
    a.name = oneArgument("a menu item name");
  } else if (verb == "choose") {
    a = wholeRest(Kind::Choose, "a path");
  } else if (verb == "cancel") {
    a = noArgument(Kind::Cancel);
  } else if (verb == "wait") {
    // wait NAME TEXT SECONDS: TEXT is all between NAME and the last word, and may be empty.
    std::string body = rest.substr(0, rest.find_last_not_of(" \t") + 1);
    const std::size_t nameEnd = body.find(' ');
    if (args.size() < 2 || nameEnd == std::string::npos) throw ScriptError{"wait needs NAME TEXT SECONDS"};
    a.kind = Kind::Wait;
    a.name = body.substr(0, nameEnd);
    body.erase(0, nameEnd + 1);
    const std::size_t last = body.rfind(' ');
    a.seconds = Seconds(last == std::string::npos ? body : body.substr(last + 1));
    a.text = Unescaped(last == std::string::npos ? "" : body.substr(0, last));
  } else if (verb == "idle") {
    a.kind = Kind::Idle;
    a.seconds = Seconds(oneArgument("a number of seconds"));
  } else if (verb == "dump") {
    a = noArgument(Kind::Dump);
  } else if (verb == "menu") {
    a = noArgument(Kind::Menu);
  } else if (verb == "about") {
    a = noArgument(Kind::About);
  } else if (verb == "screenshot") {
    a = wholeRest(Kind::Screenshot, "a file");
  } else if (verb == "quit") {
    a = noArgument(Kind::Quit);
  } else if (verb == "timeouts") {
    // Both values are seconds, turned into milliseconds when the action runs.
    if (args.size() != 2) throw ScriptError{"timeouts needs ERASE REPLY"};
    a.kind = Kind::Timeouts;
    a.seconds = Seconds(args[0]);
    a.reply = Seconds(args[1]);
  } else {
    throw ScriptError{"unknown action '" + verb + "'"};
  }
  return a;
}

// The lines of the script, numbered from 1, parsed; `ports` only before every other action.
std::vector<Action> ParseScript(const std::vector<std::string>& lines) {
  // `others` records whether any action other than `ports` has come yet, which enforces the rule
  // that every `ports` line comes first.
  std::vector<Action> actions;
  bool others = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t start = line.find_first_not_of(" \t");
    // Blank and # lines take no Action but still count toward the numbers of the lines after them.
    if (start == std::string::npos || line[start] == '#') continue;
    const int number = static_cast<int>(i) + 1;
    try {
      Action a = Parse(line);
      a.line = number;
      if (a.kind == Kind::Ports && others) throw ScriptError{"ports must come before every other action"};
      others = others || a.kind != Kind::Ports;
      actions.push_back(std::move(a));
    } catch (ScriptError& e) {
      // The exception is caught by reference, so the prefixed message travels on with the bare
      // `throw`.
      e.message = "line " + std::to_string(number) + ": " + e.message;
      throw;
    }
  }
  return actions;
}

// ---------------------------------------------------------------- the window's state as text

// The dump's text column: a control's text or caption, a popup's selected row,
// a port's path, whether a thread runs.
std::string TextOf(const Member& m) {
  // A popup with no selection (ListIndex -1) shows an empty text, and so does a Serial with no
  // port; a Thread shows Str of IsRunning.
  if (auto* c = dynamic_cast<const Label*>(&m)) return c->Text();
  if (auto* c = dynamic_cast<const PushButton*>(&m)) return c->Caption();
  if (auto* c = dynamic_cast<const PopupMenu*>(&m)) return c->ListIndex() >= 0 ? c->List(c->ListIndex()) : "";
  if (auto* c = dynamic_cast<const TextField*>(&m)) return c->Text();
  if (auto* c = dynamic_cast<const TextArea*>(&m)) return c->Text();
  if (auto* s = dynamic_cast<const Serial*>(&m)) return s->SerialPort() ? s->SerialPort()->Path() : "";
  if (auto* t = dynamic_cast<const Thread*>(&m)) return Str(t->IsRunning());
  return "";
}

// The text of one of the window's own properties, which no member shows; nothing
// for another name.
std::optional<std::string> PropertyText(const std::string& name) {
  const Window1& w = Window1::Instance();
  if (name == "Window1.Reply") return w.Reply;
  if (name == "Window1.GetEntireReply") return Str(w.GetEntireReply);
  // A nil `f` shows as the empty text, as the usage text says.
  if (name == "Window1.f") return w.f ? w.f->NativePath() : "";
  return std::nullopt;
}

// The columns are name, class, then for a control the escaped text, left, top, width, height,
// enabled and visible, then the rows and index of a popup or the value and maximum of a progress
// bar; a Serial adds its path and whether it is open, a Thread whether it runs. Escaping keeps
// tabs out of the texts, so the tabs split the columns.
std::string DumpRow(const Member& m) {
  std::vector<std::string> fields = {m.Name(), m.ClassName()};
  if (auto* c = dynamic_cast<const RectControl*>(&m)) {
    fields.push_back(Escape(TextOf(m)));
    for (int n : {c->Left(), c->Top(), c->Width(), c->Height()}) fields.push_back(std::to_string(n));
    fields.push_back(Str(c->Enabled()));
    fields.push_back(Str(c->Visible()));
    if (auto* p = dynamic_cast<const PopupMenu*>(c)) {
      std::string rows;
      // The rows are joined with CR before escaping, so rows "a" and "b" show as a\rb in one
      // column.
      for (std::size_t i = 0; i < p->Rows().size(); ++i) rows += (i ? "\r" : "") + p->Rows()[i];
      fields.push_back(Escape(rows));
      fields.push_back(std::to_string(p->ListIndex()));
    } else if (auto* b = dynamic_cast<const ProgressBar*>(c)) {
      fields.push_back(std::to_string(b->Value()));
      fields.push_back(std::to_string(b->Maximum()));
    }
  } else if (auto* s = dynamic_cast<const Serial*>(&m)) {
    fields.push_back(Escape(TextOf(m)));
    fields.push_back(Str(s->IsOpen()));
  } else if (dynamic_cast<const Thread*>(&m)) {
    fields.push_back(TextOf(m));
  }
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) row += (i ? "\t" : "") + fields[i];
  return row;
}

void PrintMenu(const MenuItem& parent, int depth) {
  // Each level of depth indents two more spaces; the columns are name, text, shortcut and enabled.
  for (int i = 0; i < parent.Count(); ++i) {
    const MenuItem& item = *parent.Item(i);
    Print(std::string(2 * static_cast<std::size_t>(depth), ' ') + item.Name() + "\t" + Escape(item.Text()) + "\t" +
          Escape(item.KeyboardShortcut()) + "\t" + Str(item.Enabled()));
    PrintMenu(item, depth + 1);
  }
}

// ---------------------------------------------------------------- running the script

class Driver {
 public:
  explicit Driver(std::vector<Action> actions) : actions_(std::move(actions)) {}

  // The script, run once the event loop has started; then the program quits.
  void Run() {
    // `ports` lines were applied in main before the program started. The loop stops when an action
    // returns false, at a run-time script error, or once the program has ended its event loop.
    for (const Action& a : actions_) {
      if (a.kind == Kind::Ports) continue;
      try {
        if (!Do(a)) break;
      } catch (const ScriptError& e) {
        Print("line " + std::to_string(a.line) + ": " + e.message);
        status_ = 2;
        break;
      }
      if (ended_) break;
    }
    // Quitting() is tested first, so the zero-length loop in ProgramEnded runs only when the
    // program is not already quitting.
    if (!platform::Quitting() && !ProgramEnded()) QuitProgram();
  }

  // The open-file dialog's answer: the next queued one, or a cancel.
  std::optional<String> Answer() {
    // Answers are taken in the order their `choose` and `cancel` lines came; with none queued, the
    // dialog is cancelled and a note is printed.
    if (answers_.empty()) {
      Print("dialog: no answer, cancelled");
      return std::nullopt;
    }
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  // Set only by a failed wait (1) or a run-time script error (2); main otherwise keeps the
  // program's status.
  std::optional<int> Status() const { return status_; }

 private:
  enum class LoopEnd { Done, Timeout, ProgramEnded };

  Window& Win() { return Window1::Instance(); }

  Member& Find(const std::string& name) {
    // A missing member is a script error, so the script stops and the exit status is 2.
    Member* m = Win()._ControlByName(name);
    if (!m) throw ScriptError{"no member " + name};
    return *m;
  }

  template <class T>
  T& As(const std::string& name, const char* className) {
    Member& m = Find(name);
    auto* t = dynamic_cast<T*>(&m);
    // The message names the member's real class, e.g. "TxText is a TextField, not a PushButton".
    if (!t) throw ScriptError{name + " is a " + m.ClassName() + ", not a " + className};
    return *t;
  }

  MenuItem& Item(const std::string& name) {
    // With no menu bar, every item name is a script error.
    MenuItem* item = Win().MenuBar() ? Win().MenuBar()->_Lookup(name) : nullptr;
    if (!item) throw ScriptError{"no menu item " + name};
    return *item;
  }

  // The command line, for `verb`; nil (and a note) when it is disabled.
  TextField* CommandLine(const char* verb) {
    // A disabled field is only a note; the script goes on with the next action.
    auto& field = As<TextField>("TxText", "TextField");
    if (field.Enabled()) return &field;
    Print(std::string(verb) + ": TxText is disabled");
    return nullptr;
  }

  // As the user opens the menu and chooses the item; false when it is disabled.
  bool ChooseItem(MenuItem& item) {
    // The enabling pass runs first, as it would before a menu shows, so Enabled() reflects the
    // window's current state and not a stale one.
    platform::Invoke([this] { Win().EnableMenuItems(); });
    if (!item.Enabled()) return false;
    platform::Invoke([this, &item] { Win().ChooseMenuItem(item); });
    return true;
  }

  // Runs a nested event loop until `done` holds or `seconds` pass. It ends early
  // when the program ends its event loop (which ends every loop and keeps new ones from running).
  LoopEnd RunLoop(double seconds, const std::function<bool()>& done) {
    // Once the program has ended its loop, a new QEventLoop would return at once, so none is
    // started; a condition that already holds needs no loop turn.
    if (ended_) return LoopEnd::ProgramEnded;
    if (done && done()) return LoopEnd::Done;
    QEventLoop loop;
    // Only `finish` changes `result`, so if exec() returns with it still ProgramEnded, something
    // other than the two timers ended the loop: the program ended its event loop.
    LoopEnd result = LoopEnd::ProgramEnded;
    auto finish = [&](LoopEnd end) {
      result = end;
      loop.exit(0);
    };
    QTimer limit, backstop;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { finish(LoopEnd::Timeout); });
    if (done) {
      // Checked whenever the loop has handled what was pending, and now and then
      // in case it never runs dry.
      auto check = [&] {
        // The test on `result` keeps a late check from replacing a time-out that has already
        // finished the loop.
        if (result == LoopEnd::ProgramEnded && done()) finish(LoopEnd::Done);
      };
      // aboutToBlock fires when the loop has handled what was pending and is about to wait; the 50
      // ms backstop covers a loop that input keeps busy and so never blocks.
      QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
      QObject::connect(&backstop, &QTimer::timeout, &loop, check);
      backstop.start(50);
    }
    // Rounded to milliseconds: 2.5 s becomes 2500 ms, and the 1e6 s cap gives 1e9 ms, which still
    // fits an int. 0 s lets the loop handle what is pending and then time out.
    limit.start(static_cast<int>(std::llround(seconds * 1000)));
    loop.exec();
    if (result == LoopEnd::ProgramEnded) {
      ended_ = true;
      std::cerr << "ktr-drive: the program ended its event loop; the rest of the script is skipped\n";
    }
    // A condition that came true just as the limit fired still counts as done.
    if (result == LoopEnd::Timeout && done && done()) result = LoopEnd::Done;
    return result;
  }

  // A zero-second loop with no condition ends in Timeout while the program runs, and in
  // ProgramEnded once it has ended its loop.
  bool ProgramEnded() { return RunLoop(0, nullptr) == LoopEnd::ProgramEnded; }

  // Gives the command line the focus, as a click in it would; a note for `verb`
  // when it takes none.
  LoopEnd Focus(TextField& field, const char* verb) {
    // Up to 5 seconds for the focus to arrive; a Timeout prints the note, and the caller then
    // skips what needs the focus.
    field.SetFocus();
    const LoopEnd focused = RunLoop(5, [&field] { return field.HasFocus(); });
    if (focused == LoopEnd::Timeout) Print(std::string(verb) + ": TxText takes no focus");
    return focused;
  }

  void Dump() {
    for (const auto& m : Win().Members()) Print(DumpRow(*m));
  }

  // Quits as the user would, through the Quit item; directly when there is none.
  void QuitProgram() {
    // Goes through FileQuit when the menu has it; if that did not start quitting (no item, or
    // disabled), Quit is called directly.
    MenuItem* item = Win().MenuBar() ? Win().MenuBar()->_Lookup("FileQuit") : nullptr;
    if (item) ChooseItem(*item);
    if (!platform::Quitting()) Quit();
  }

  // One action; false when the script ends here.
  bool Do(const Action& a) {
    switch (a.kind) {
      case Kind::Ports: return true;
      case Kind::Select: {
        auto& popup = As<PopupMenu>("PortPopup", "PopupMenu");
        // A disabled popup gives a note; a row past the list is a script error; otherwise the row
        // is chosen through platform::Invoke.
        if (!popup.Enabled()) {
          Print("select: PortPopup is disabled");
        } else if (a.row >= popup.ListCount()) {
          throw ScriptError{"PortPopup has no row " + std::to_string(a.row)};
        } else {
          platform::Invoke([&popup, row = a.row] { popup.Choose(row); });
        }
        return true;
      }
      case Kind::Press: {
        auto& button = As<PushButton>(a.name, "PushButton");
        if (!button.Enabled())
          Print("press: " + a.name + " is disabled");
        else
          button.Push();
        return true;
      }
      case Kind::Type: {
        TextField* field = CommandLine("type");
        if (!field) return true;
        // TypeKey gets one code point at a time, then CR as the Return that ends the line.
        for (const char32_t c : a.characters) field->TypeKey(c);
        field->TypeKey(U'\r');
        return true;
      }
      case Kind::Paste: {
        TextField* field = CommandLine("paste");
        if (!field) return true;
        // The clipboard is filled first, and Edit > Paste is chosen only once the focus has
        // arrived; after a Timeout the focus note has been printed already.
        QGuiApplication::clipboard()->setText(Utf8(a.text));
        const LoopEnd focused = Focus(*field, "paste");
        if (focused == LoopEnd::ProgramEnded) return false;
        if (focused == LoopEnd::Done && !ChooseItem(Item("EditPaste"))) Print("paste: EditPaste is disabled");
        return true;
      }
      case Kind::Key: {
        TextField* field = CommandLine("key");
        if (!field) return true;
        // The key goes straight to the field's widget, whether or not a menu is open.
        testing_support::PressKey(field->Widget(), a.key);
        return true;
      }
      case Kind::Keys:
        // The keys go to the window in front; the offscreen platform brings it there
        // only when asked.
        if (!QApplication::activePopupWidget() && !QApplication::focusWidget()) {
          Win().Widget()->activateWindow();
          if (RunLoop(5, [] { return QApplication::focusWidget() != nullptr; }) == LoopEnd::ProgramEnded) return false;
        }
        for (const QKeyCombination key : a.keys) {
          // When nothing has the focus, this action ends with a note, but the script goes on.
          if (!testing_support::PressKeyWhereFocused(key)) {
            Print("keys: nothing has the keyboard focus");
            return true;
          }
          // A zero-length loop after each key lets a menu open or close before the next key, and
          // notices a quit.
          if (ProgramEnded()) return false;  // a menu shows or goes
        }
        return true;
      case Kind::Drop: {
        TextField* field = CommandLine("drop");
        if (!field) return true;
        QMimeData data;
        data.setText(Utf8(a.text));
        // A false return from Drop means the field took no text; it is a note, not a script error.
        if (!testing_support::Drop(field->Widget(), data)) Print("drop: TxText takes no text");
        return true;
      }
      case Kind::Compose: {
        TextField* field = CommandLine("compose");
        if (!field) return true;
        // An input method talks to the focused object, and only to one that takes input methods.
        const LoopEnd focused = Focus(*field, "compose");
        if (focused == LoopEnd::ProgramEnded) return false;
        if (focused != LoopEnd::Done) return true;
        QObject* target = QGuiApplication::focusObject();
        // The field is asked through ImEnabled whether it takes input methods; without a focus
        // object or a yes, only a note is printed.
        QInputMethodQueryEvent query(Qt::ImEnabled);
        if (target) QCoreApplication::sendEvent(target, &query);
        if (!target || !query.value(Qt::ImEnabled).toBool()) {
          Print("compose: TxText takes no input method");
          return true;
        }
        testing_support::Compose(target, {}, Utf8(a.text));
        return true;
      }
      case Kind::Mark: {
        TextField* field = CommandLine("mark");
        if (!field) return true;
        const LoopEnd focused = Focus(*field, "mark");  // a drag in the field gives it the focus
        if (focused == LoopEnd::ProgramEnded) return false;
        auto* edit = static_cast<QLineEdit*>(field->Widget());
        // Computed in long long so that two large ints cannot overflow. With a 5-character text,
        // "mark 2 3" ends at 5 and is fine, while "mark 2 4" is a script error saying "holds 5
        // characters, not 6".
        const long long end = static_cast<long long>(a.row) + a.count;
        if (end > edit->text().size())
          throw ScriptError{"TxText holds " + std::to_string(edit->text().size()) + " characters, not " +
                            std::to_string(end)};
        edit->setSelection(a.row, a.count);
        return true;
      }
      case Kind::Item:
        if (!ChooseItem(Item(a.name))) Print("item: " + a.name + " is disabled");
        // FileQuit chosen here starts quitting, and the rest of the script is skipped, as after
        // `quit`.
        return !platform::Quitting();  // the rest of a script after File > Quit is skipped, as after quit
      case Kind::Choose: answers_.push_back(a.text); return true;
      case Kind::Cancel: answers_.push_back(std::nullopt); return true;
      case Kind::Wait: {
        std::function<std::string()> textOf;
        // The window's own property names are tested first; any other name must be a member.
        // Either way the text is read again at each check.
        if (PropertyText(a.name)) {
          textOf = [&a] { return *PropertyText(a.name); };
        } else {
          Member& m = Find(a.name);
          textOf = [&m] { return TextOf(m); };
        }
        const LoopEnd end = RunLoop(a.seconds, [&] { return textOf() == a.text; });
        if (end == LoopEnd::ProgramEnded) return false;
        if (end == LoopEnd::Done) return true;
        char seconds[32];
        // %g keeps the number short: 2.5 prints "2.5" and 10 prints "10".
        std::snprintf(seconds, sizeof seconds, "%g", a.seconds);
        Print("wait failed: line " + std::to_string(a.line) + ": " + a.name + " shows \"" + Escape(textOf()) +
              "\" after " + seconds + " s, not \"" + Escape(a.text) + "\"");
        // The whole window is dumped after a failed wait, and the script ends with status 1.
        Dump();
        status_ = 1;
        return false;
      }
      case Kind::Idle: return RunLoop(a.seconds, nullptr) != LoopEnd::ProgramEnded;
      case Kind::Timeouts: {
        using std::chrono::milliseconds;
        // Fractions of a millisecond are truncated: 0.0005 s gives 0 ms.
        transfer::ReplyTimeouts().erase = milliseconds(static_cast<long long>(a.seconds * 1000));
        transfer::ReplyTimeouts().reply = milliseconds(static_cast<long long>(a.reply * 1000));
        return true;
      }
      case Kind::Dump: Dump(); return true;
      case Kind::Menu:
        // The enabling pass runs before printing, so the Enabled column matches what a menu would
        // show now.
        platform::Invoke([this] { Win().EnableMenuItems(); });
        if (Win().MenuBar()) PrintMenu(*Win().MenuBar(), 0);
        return true;
      case Kind::About:
        if (!ChooseItem(Item("AppleAbout"))) Print("about: AppleAbout is disabled");
        return true;
      case Kind::Screenshot:
        if (!Win().SaveImage(a.text)) Print("screenshot: cannot save " + a.text);
        return true;
      case Kind::Quit: {
        // The lookup comes first, so a window without FileQuit is a script error even when the
        // program has already ended its loop.
        MenuItem& item = Item("FileQuit");
        if (ProgramEnded()) return false;
        if (!ChooseItem(item)) {
          Print("quit: FileQuit is disabled");
          return true;
        }
        // After a successful choice the script ends here; Run then finds the program quitting and
        // does not quit again.
        return false;
      }
    }
    return true;
  }

  std::vector<Action> actions_;
  // FIFO queue of answers for the open-file dialog; nullopt stands for a cancel.
  std::deque<std::optional<String>> answers_;
  std::optional<int> status_;
  bool ended_ = false;  // the program has ended its event loop
};

}  // namespace

int main(int argc, char** argv) {
  // --help counts only as the sole argument; anywhere else it is an unknown action.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> lines;
  if (argc > 1) {
    // Each argument is one whole action line, so an action whose text has spaces must be quoted as
    // one argument.
    lines.assign(argv + 1, argv + argc);
  } else {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a script saved with CR LF
      lines.push_back(line);
    }
  }
  std::vector<Action> actions;
  try {
    actions = ParseScript(lines);
  } catch (const ScriptError& e) {
    Print(e.message);
    return 2;
  }

  // The offscreen platform is set only when no X11 or Wayland display and no explicit platform is
  // given.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // What the driver replaces: the system's port list, the open-file dialog, the message box.
  std::optional<std::vector<String>> ports;
  for (const Action& a : actions)
    if (a.kind == Kind::Ports) {
      // A `ports` line with no paths still makes an empty list, which offers no port at all; with
      // no `ports` line, the system's own list stays.
      if (!ports) ports.emplace();
      ports->insert(ports->end(), a.paths.begin(), a.paths.end());
    }
  if (ports) platform::UseSerialPorts(*ports);

  Driver driver(std::move(actions));
  // Both hooks hold `driver` by reference; it lives until main returns, after ProgramMain.
  platform::SetOpenFileHook([&driver](const String&, const std::vector<String>&) { return driver.Answer(); });
  platform::SetMsgBoxHook([](const String& text) { Print("msgbox: " + Escape(text)); });
  // The script runs from inside the program's event loop, so ProgramMain returns only after the
  // program quits.
  platform::AtEventLoopStart([&driver] { driver.Run(); });

  const int status = ProgramMain();
  // A wait failure (1) or a run-time script error (2) replaces the program's exit status;
  // otherwise the program's status is kept.
  return driver.Status().value_or(status);
}
