#include "platform/TextField.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>
#include <algorithm>
#include <limits>

#include "platform/QtText.h"
#include "platform/Runtime.h"

using platform::FromBytes;
using platform::ToBytes;

namespace {

// The key as a one-character string, as the program's key handler sees it.
String KeyString(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return Chr(13);
    case Qt::Key_Backspace: return Chr(8);
    case Qt::Key_Tab: return Chr(9);
    case Qt::Key_Escape: return Chr(27);
    case Qt::Key_Left: return Chr(28);
    case Qt::Key_Right: return Chr(29);
    case Qt::Key_Up: return Chr(30);
    case Qt::Key_Down: return Chr(31);
    case Qt::Key_Delete: return Chr(127);
    default: return ToBytes(e->text());
  }
}

// A character that a byte string holds as one byte: a Latin-1 one. Other texts,
// through ToBytes, would reach the device as "?".
bool IsByte(QChar c) { return c.unicode() <= 0xFF; }
bool IsLineEnd(QChar c) { return c == u'\r' || c == u'\n'; }

// Keeps a text field to one line of one-byte characters, whichever way its text
// comes in (typed, pasted, dropped, set): of what brings line ends only its first
// line is kept, with the rest of the field after it, and a character that is no
// byte is dropped. The field takes the text as rewritten here.
class OneLineOfBytes : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& text, int& cursor) const override {
    // What came in ends at the cursor, and only it can hold a line end: cut from
    // its first line end on, up to the cursor (or past the last line end).
    const auto first = std::find_if(text.cbegin(), text.cend(), IsLineEnd) - text.cbegin();
    if (first < text.size()) {
      const auto last = text.crend() - std::find_if(text.crbegin(), text.crend(), IsLineEnd) - 1;
      const auto end = std::max<qsizetype>(cursor, last + 1);
      text.remove(first, end - first);
      cursor = static_cast<int>(std::min<qsizetype>(cursor, first));
    }
    qsizetype kept = 0;
    int shift = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (IsByte(text[i])) text[kept++] = text[i];
      else if (i < cursor) ++shift;
    }
    text.truncate(kept);
    cursor -= shift;
    return Acceptable;
  }
};

// Text is about to come into the field by no typed character. A read-only field
// takes none.
void RaisePaste(TextField* field) {
  if (field->Paste && !static_cast<QLineEdit*>(field->Widget())->isReadOnly())
    platform::Invoke([field] { field->Paste(*field); });
}

// The keys of the commands Copy, Cut, Paste, Select All, Undo and Redo (Ctrl+C,
// Ctrl+Insert, Shift+Delete, ...): commands, not typed keys, though most of them
// carry a control character.
bool IsCommandKey(const QKeyEvent* press) {
  for (const auto command : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
                             QKeySequence::Undo, QKeySequence::Redo})
    if (press->matches(command)) return true;
  return false;
}

class KeyFilter : public QObject {
 public:
  explicit KeyFilter(TextField* field) : QObject(field->Widget()), field_(field) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    // The key of a character that is no byte is refused whole: the field would
    // drop the character, and the program would see it as "?".
    const QString text = press->text();
    if (!std::all_of(text.cbegin(), text.cend(), IsByte)) return true;
    // A command key goes to the field, which carries out the command, and never to
    // the key handler. A paste key brings the clipboard's text.
    if (IsCommandKey(press)) {
      if (press->matches(QKeySequence::Paste)) RaisePaste(field_);
      return false;
    }
    const String key = KeyString(press);
    if (!field_->KeyDown || key.empty()) return false;
    bool consumed = false;
    platform::Invoke([&] { consumed = field_->KeyDown(*field_, key); });
    return consumed;
  }

 private:
  TextField* field_;
};

// A text field's widget: Paste in its own context menu goes through the field, as
// the Edit menu's does, the field hears of every other text that comes in by no
// typed character before it takes it, and it keeps its selection for the menu bar.
class LineEdit : public QLineEdit {
 public:
  LineEdit(QWidget* parent, TextField* field)
      : QLineEdit(parent),
        field_(field),
        focusChanged_(QObject::connect(qApp, &QApplication::focusChanged, this,
                                       [this](QWidget*, QWidget* now) { FocusMovedOn(now); })) {}
  // Before the widget goes: its base's destructor still moves the focus.
  ~LineEdit() override { QObject::disconnect(focusChanged_); }

 protected:
  // The menu bar takes the keyboard focus while its menus are worked from the
  // keyboard (Alt+E, then an item's access key or the arrows). Its edit items act
  // on this field, as they do from a menu opened by a click, so the field keeps
  // its selection and cursor for it, as it does for a popup.
  void focusOutEvent(QFocusEvent* event) override {
    heldForMenuBar_ = event->reason() == Qt::MenuBarFocusReason;
    if (!heldForMenuBar_) return QLineEdit::focusOutEvent(event);
    QFocusEvent forPopup(QEvent::FocusOut, Qt::PopupFocusReason);
    QLineEdit::focusOutEvent(&forPopup);
  }

  // The middle button pastes the selection, where the platform has one (X11).
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) RaisePaste(field_);
    QLineEdit::mouseReleaseEvent(event);
  }

  // Text dragged from elsewhere. A drag within the field brings nothing new: it
  // moves or copies the field's own text.
  void dropEvent(QDropEvent* event) override {
    if (event->source() != this && !event->mimeData()->text().isNull()) RaisePaste(field_);
    QLineEdit::dropEvent(event);
  }

  // Only a commit brings text: what is still being composed is not the field's yet,
  // and a composition may be taken back. (Emptying the field at its start would
  // also reset the input method and lose the keys composed so far.) A read-only
  // field takes none, as it takes no typed key.
  void inputMethodEvent(QInputMethodEvent* event) override {
    if (isReadOnly()) {
      event->ignore();
      return;
    }
    if (!event->commitString().isEmpty()) RaisePaste(field_);
    QLineEdit::inputMethodEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions())
      if (TakePaste(action))
        connect(action, &QAction::triggered, this, [this] { platform::Invoke([this] { field_->PasteFromMenu(); }); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }

 private:
  // Whether the item pasted straight into the widget; it no longer does. Qt
  // connects it by name in some versions, by member pointer in others.
  bool TakePaste(QAction* action) {
    return QObject::disconnect(action, SIGNAL(triggered()), this, SLOT(paste())) ||
           QObject::disconnect(action, &QAction::triggered, this, &QLineEdit::paste);
  }

  // The focus left the menu bar (or its menus) for another control than this
  // field: the selection kept for the menu bar goes, as if the focus had gone
  // there straight from the field.
  void FocusMovedOn(QWidget* now) {
    if (!heldForMenuBar_ || !now || qobject_cast<QMenuBar*>(now) || qobject_cast<QMenu*>(now)) return;
    heldForMenuBar_ = false;
    if (now != this) deselect();
  }

  TextField* field_;
  QMetaObject::Connection focusChanged_;
  bool heldForMenuBar_ = false;  // the field lost the focus to the menu bar, and kept its selection
};

}  // namespace

TextField::TextField(QWidget* parent, const ControlSpec& spec) : RectControl(new LineEdit(parent, this), spec) {
  auto* edit = static_cast<QLineEdit*>(widget_);
  edit->setText(FromBytes(spec.text));
  edit->setReadOnly(spec.readOnly);
  edit->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  edit->setMaxLength(std::numeric_limits<int>::max());  // no limit: Qt's own would cut a line at 32,767
  edit->setValidator(new OneLineOfBytes(edit));
  edit->installEventFilter(new KeyFilter(this));
  QObject::connect(edit, &QLineEdit::textEdited, edit, [this] {
    platform::Invoke([this] {
      if (TextChange) TextChange(*this);
    });
  });
}

String TextField::Text() const { return ToBytes(static_cast<QLineEdit*>(widget_)->text()); }

void TextField::Text(const String& text) { static_cast<QLineEdit*>(widget_)->setText(FromBytes(text)); }

void TextField::PasteFromMenu() {
  auto* edit = static_cast<QLineEdit*>(widget_);
  if (edit->isReadOnly()) return;
  if (Paste) Paste(*this);
  edit->paste();
}

void TextField::TypeKey(char32_t character) {
  int code = static_cast<int>(QChar::toUpper(character));
  if (character == 13) code = Qt::Key_Return;
  else if (character == 8) code = Qt::Key_Backspace;
  const QString text = QString::fromUcs4(&character, 1);
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget_, &press);
  QCoreApplication::sendEvent(widget_, &release);
}

void TextField::TypeKey(const String& key) {
  if (!key.empty()) TypeKey(static_cast<char32_t>(static_cast<unsigned char>(key[0])));
}
