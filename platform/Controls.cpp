#include "platform/Controls.h"

#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/QtText.h"
#include "platform/Runtime.h"

using platform::ForDisplay;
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

// The keys of the Edit menu's commands (Ctrl+C, Ctrl+Insert, Shift+Delete, ...):
// commands, not typed keys, though most of them carry a control character.
bool IsEditCommand(const QKeyEvent* press) {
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
    // An edit command's key goes to the field, which does what the menu's item
    // does, and never to the key handler. A paste key brings the clipboard's text.
    if (IsEditCommand(press)) {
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
// the Edit menu's does, and the field hears of every other text that comes in by
// no typed character before it takes it.
class LineEdit : public QLineEdit {
 public:
  LineEdit(QWidget* parent, TextField* field) : QLineEdit(parent), field_(field) {}

 protected:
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

  TextField* field_;
};

class LineWidget : public QWidget {
 public:
  LineWidget(QWidget* parent, QPoint a, QPoint b) : QWidget(parent), a_(a), b_(b) {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(a_, b_);
  }

 private:
  QPoint a_, b_;
};

}  // namespace

// ---------------------------------------------------------------- frames

// Puts changed texts and values into their widgets at most once a frame.
class Presenter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFrame = std::chrono::milliseconds(40);  // 25 frames a second

  static Presenter& Get() {
    static Presenter presenter;
    return presenter;
  }

  void Changed(RectControl* c) {
    if (!c->stale_) {
      c->stale_ = true;
      stale_.push_back(c);
    }
    if (FrameOver()) Flush();
    else Later();
  }

  // Painting waits for the event loop's next turn, which comes as soon as the
  // thread that changed the control waits for the device: never in its way. A
  // control whose widget shows its state already needs no paint.
  void Refresh(RectControl* c) {
    if (c->stale_) Later();
  }

  // Puts every waiting change into its widget now.
  void Flush() {
    last_ = Clock::now();
    for (RectControl* c : stale_) {
      c->stale_ = false;
      c->Present();
    }
    stale_.clear();
  }

  void Forget(RectControl* c) {
    if (c->stale_) stale_.erase(std::remove(stale_.begin(), stale_.end(), c), stale_.end());
  }

 private:
  bool FrameOver() const { return Clock::now() - last_ >= kFrame; }

  void Later() {
    if (!timer_) {
      timer_ = new QTimer;
      timer_->setSingleShot(true);
      QObject::connect(timer_, &QTimer::timeout, [this] { Flush(); });
    }
    if (timer_->isActive()) return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFrame - (Clock::now() - last_));
    timer_->start(static_cast<int>(std::max<long long>(wait.count(), 0)));
  }

  std::vector<RectControl*> stale_;
  Clock::time_point last_;
  QTimer* timer_ = nullptr;
};

void platform::PresentChanges() { Presenter::Get().Flush(); }

// ---------------------------------------------------------------- RectControl

RectControl::RectControl(QWidget* widget, const ControlSpec& spec) : widget_(widget), spec_(spec) {
  SetName(spec.name);
  tabIndex_ = spec.tabIndex;
  textSize_ = spec.textSize;
  bold_ = spec.bold;
  QFont font = widget_->font();
  if (spec.textSize > 0) font.setPixelSize(spec.textSize);  // in pixels, like the positions: the boxes are sized for it
  font.setBold(spec.bold);
  widget_->setFont(font);
  Place(spec.left, spec.top, spec.width, spec.height);
  Enabled(spec.enabled);
  Visible(spec.visible);
}

RectControl::~RectControl() {
  Presenter::Get().Forget(this);
  delete widget_;
}

void RectControl::Changed() { Presenter::Get().Changed(this); }

void RectControl::Enabled(bool value) {
  enabled_ = value;
  widget_->setEnabled(value);
}

void RectControl::Visible(bool value) {
  visible_ = value;
  widget_->setVisible(value);
}

void RectControl::Place(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  widget_->setGeometry(left, top, std::max(width, 1), std::max(height, 1));
}

void RectControl::Refresh(bool immediately) {
  if (immediately)
    Presenter::Get().Refresh(this);
  else
    widget_->update();
}

void RectControl::SetFocus() {
  widget_->window()->activateWindow();
  widget_->setFocus(Qt::OtherFocusReason);
}

bool RectControl::HasFocus() const { return widget_->hasFocus(); }

// ---------------------------------------------------------------- Label

Label::Label(QWidget* parent, const ControlSpec& spec) : RectControl(new QLabel(parent), spec) {
  auto* label = static_cast<QLabel*>(widget_);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(spec.multiline);
  label->setAlignment(Qt::AlignLeft | (spec.multiline ? Qt::AlignTop : Qt::AlignVCenter));
  label->setFocusPolicy(Qt::NoFocus);
  text_ = spec.text;
  Present();
}

void Label::Text(const String& text) {
  if (text == text_) return;
  text_ = text;
  Changed();
}

void Label::Present() {
  // "&&" is how a text shows one ampersand where a single one marks an access key.
  QString shown = ForDisplay(text_);
  shown.replace(QLatin1String("&&"), QLatin1String("&"));
  static_cast<QLabel*>(widget_)->setText(shown);
}

// ---------------------------------------------------------------- PushButton

PushButton::PushButton(QWidget* parent, const ControlSpec& spec)
    : RectControl(new QPushButton(parent), spec), caption_(spec.text), spec_default_(spec.defaultButton) {
  auto* button = static_cast<QPushButton*>(widget_);
  button->setText(FromBytes(spec.text));
  button->setAutoDefault(false);
  button->setDefault(spec.defaultButton);
  button->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    platform::Invoke([this] {
      if (Action) Action(*this);
    });
  });
}

void PushButton::Push() {
  if (Enabled()) static_cast<QPushButton*>(widget_)->click();
}

// ---------------------------------------------------------------- PopupMenu

PopupMenu::PopupMenu(QWidget* parent, const ControlSpec& spec) : RectControl(new QComboBox(parent), spec) {
  auto* combo = static_cast<QComboBox*>(widget_);
  combo->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  if (!spec.text.empty()) {
    std::size_t start = 0;
    while (start <= spec.text.size()) {
      const std::size_t end = std::min(spec.text.find('\r', start), spec.text.size());
      AddRow(spec.text.substr(start, end - start));
      start = end + 1;
    }
  }
  if (spec.listIndex >= 0 && spec.listIndex < ListCount()) {
    listIndex_ = spec.listIndex;
    Show(listIndex_);
  }
  QObject::connect(combo, &QComboBox::activated, combo, [this](int row) {
    platform::Invoke([this, row] { Choose(row); });
  });
}

void PopupMenu::AddRow(const String& text) {
  rows_.push_back(text);
  auto* combo = static_cast<QComboBox*>(widget_);
  combo->blockSignals(true);
  combo->addItem(FromBytes(text));
  combo->setCurrentIndex(listIndex_);
  combo->blockSignals(false);
}

void PopupMenu::DeleteAllRows() {
  rows_.clear();
  listIndex_ = -1;
  auto* combo = static_cast<QComboBox*>(widget_);
  combo->blockSignals(true);
  combo->clear();
  combo->blockSignals(false);
}

const String& PopupMenu::List(int row) const {
  if (row < 0 || row >= ListCount()) throw OutOfBoundsException("No row " + Str(std::int64_t{row}));
  return rows_[static_cast<std::size_t>(row)];
}

void PopupMenu::ListIndex(int row) {
  if (row < -1 || row >= ListCount()) throw OutOfBoundsException("No row " + Str(std::int64_t{row}));
  if (row == listIndex_) return;
  listIndex_ = row;
  Show(row);
  if (Change) Change(*this);
}

void PopupMenu::Choose(int row) {
  if (row < 0 || row >= ListCount() || !Enabled()) return;
  listIndex_ = row;
  Show(row);
  if (Change) Change(*this);
}

void PopupMenu::Show(int row) {
  auto* combo = static_cast<QComboBox*>(widget_);
  combo->blockSignals(true);
  combo->setCurrentIndex(row);
  combo->blockSignals(false);
}

// ---------------------------------------------------------------- TextField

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

// ---------------------------------------------------------------- TextArea

TextArea::TextArea(QWidget* parent, const ControlSpec& spec) : RectControl(new QPlainTextEdit(parent), spec) {
  auto* edit = static_cast<QPlainTextEdit*>(widget_);
  edit->setReadOnly(spec.readOnly);
  edit->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  if (!spec.scrollbars) {
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  Text(spec.text);
}

void TextArea::Text(const String& text) {
  text_ = text;
  static_cast<QPlainTextEdit*>(widget_)->setPlainText(ForDisplay(text));
}

bool TextArea::ReadOnly() const { return static_cast<QPlainTextEdit*>(widget_)->isReadOnly(); }

// ---------------------------------------------------------------- ProgressBar

ProgressBar::ProgressBar(QWidget* parent, const ControlSpec& spec)
    : RectControl(new QProgressBar(parent), spec), maximum_(spec.maximum), value_(spec.value) {
  auto* bar = static_cast<QProgressBar*>(widget_);
  bar->setTextVisible(false);
  bar->setFocusPolicy(Qt::NoFocus);
  Present();
}

void ProgressBar::Maximum(int maximum) {
  if (maximum == maximum_) return;
  maximum_ = maximum;
  Changed();
}

void ProgressBar::Value(int value) {
  if (value == value_) return;
  value_ = value;
  Changed();
}

void ProgressBar::Present() {
  // At maximum 0 (a device erasing) the bar stands empty: the style's busy look
  // would repaint it many times a second for the minutes an erase may take.
  auto* bar = static_cast<QProgressBar*>(widget_);
  const int maximum = std::max(maximum_, 1);
  bar->setRange(0, maximum);
  bar->setValue(maximum_ > 0 ? std::clamp(value_, 0, maximum) : 0);
}

// ---------------------------------------------------------------- Line

static ControlSpec LineBounds(ControlSpec spec) {
  spec.left = std::min(spec.x1, spec.x2);
  spec.top = std::min(spec.y1, spec.y2);
  spec.width = std::abs(spec.x2 - spec.x1);
  spec.height = std::abs(spec.y2 - spec.y1);
  return spec;
}

Line::Line(QWidget* parent, const ControlSpec& spec)
    : RectControl(new LineWidget(parent,
                                 QPoint(spec.x1 - std::min(spec.x1, spec.x2), spec.y1 - std::min(spec.y1, spec.y2)),
                                 QPoint(spec.x2 - std::min(spec.x1, spec.x2), spec.y2 - std::min(spec.y1, spec.y2))),
                  LineBounds(spec)),
      x1_(spec.x1), y1_(spec.y1), x2_(spec.x2), y2_(spec.y2) {
  widget_->setFocusPolicy(Qt::NoFocus);
  const ControlSpec b = LineBounds(spec);
  widget_->setGeometry(b.left, b.top, b.width + 1, b.height + 1);
}
