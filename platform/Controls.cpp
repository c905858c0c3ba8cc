/*
 * Implements the controls over Qt widgets; each control keeps its own state and pushes that state
 * into its widget. Label and ProgressBar changes go through Presenter. Changed marks a control
 * stale and flushes at once if a 40 ms frame has passed since the last flush; otherwise it arms a
 * single-shot timer for the rest of the frame, so a burst of changes costs one paint per frame.
 * PushButton and PopupMenu route widget signals through platform::Invoke to their handlers.
 * PopupMenu blocks its combo box's signals whenever it sets the widget itself, so only user picks
 * raise Change.
 */
#include "platform/Controls.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/QtText.h"
#include "platform/Runtime.h"

using platform::ForDisplay;
using platform::FromBytes;

namespace {

// Draws one black one-pixel line between two points given relative to the widget's own top-left
// corner.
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
    // The stale_ flag keeps a control in the list at most once, however often it changes within a
    // frame.
    if (!c->stale_) {
      c->stale_ = true;
      stale_.push_back(c);
    }
    // Example: with the last flush 50 ms ago the change is shown now; with it 10 ms ago the timer
    // is armed for the remaining 30 ms.
    if (FrameOver()) Flush();
    else Later();
  }

  // Painting waits for the event loop's next turn, which comes as soon as the
  // thread that changed the control waits for the device: never in its way. A
  // control whose widget shows its state already needs no paint.
  void Refresh(RectControl* c) {
    // A control with nothing pending is left alone; a stale one waits for the timer, not for an
    // immediate flush.
    if (c->stale_) Later();
  }

  // Puts every waiting change into its widget now.
  void Flush() {
    // The frame is measured from the start of this flush, so a change arriving within the next 40
    // ms waits for the timer.
    last_ = Clock::now();
    for (RectControl* c : stale_) {
      c->stale_ = false;
      c->Present();
    }
    stale_.clear();
  }

  void Forget(RectControl* c) {
    // Called from the control's destructor so the list keeps no pointer to a deleted control; a
    // control that is not stale is not in the list.
    if (c->stale_) stale_.erase(std::remove(stale_.begin(), stale_.end(), c), stale_.end());
  }

 private:
  bool FrameOver() const { return Clock::now() - last_ >= kFrame; }

  void Later() {
    if (!timer_) {
      // Created on first need and kept for the rest of the run; its timeout flushes everything
      // waiting.
      timer_ = new QTimer;
      timer_->setSingleShot(true);
      QObject::connect(timer_, &QTimer::timeout, [this] { Flush(); });
    }
    // A running timer already covers this frame; restarting it would only push the flush later.
    if (timer_->isActive()) return;
    // The wait is what is left of the frame, e.g. 40 - 25 = 15 ms, and it is clamped to 0 when the
    // frame is already over.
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
  // The control owns its widget and deletes it after leaving the presenter's list.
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
  // A zero width or height is kept in the control's fields, but the widget gets at least one
  // pixel, e.g. width 0 becomes 1.
  widget_->setGeometry(left, top, std::max(width, 1), std::max(height, 1));
}

void RectControl::Refresh(bool immediately) {
  // True defers to the presenter's frame; false asks Qt to schedule a repaint of the widget as it
  // stands, pending changes or not.
  if (immediately)
    Presenter::Get().Refresh(this);
  else
    widget_->update();
}

void RectControl::SetFocus() {
  // The window is activated first, so the focus request lands in an active window.
  widget_->window()->activateWindow();
  widget_->setFocus(Qt::OtherFocusReason);
}

bool RectControl::HasFocus() const { return widget_->hasFocus(); }

// ---------------------------------------------------------------- Label

Label::Label(QWidget* parent, const ControlSpec& spec) : RectControl(new QLabel(parent), spec) {
  auto* label = static_cast<QLabel*>(widget_);
  // Plain text format, so the text is never read as rich-text markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(spec.multiline);
  // Multiline labels wrap from the top; single-line labels are centred vertically.
  label->setAlignment(Qt::AlignLeft | (spec.multiline ? Qt::AlignTop : Qt::AlignVCenter));
  label->setFocusPolicy(Qt::NoFocus);
  text_ = spec.text;
  // The first text is put into the widget directly, not through the presenter.
  Present();
}

void Label::Text(const String& text) {
  // An unchanged text costs nothing; only a real change is queued for the next frame.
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
  // Auto-default is off, so only a button whose spec marks it default acts as the window's default
  // button.
  button->setAutoDefault(false);
  button->setDefault(spec.defaultButton);
  // A tab index of -1 keeps the button out of keyboard focus.
  button->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    // The handler runs through platform::Invoke, not directly in the Qt signal; an unset Action
    // does nothing.
    platform::Invoke([this] {
      if (Action) Action(*this);
    });
  });
}

void PushButton::Push() {
  // Disabled buttons ignore Push; click emits clicked, so Action runs on the same path as a user
  // click.
  if (Enabled()) static_cast<QPushButton*>(widget_)->click();
}

// ---------------------------------------------------------------- PopupMenu

PopupMenu::PopupMenu(QWidget* parent, const ControlSpec& spec) : RectControl(new QComboBox(parent), spec) {
  auto* combo = static_cast<QComboBox*>(widget_);
  combo->setFocusPolicy(spec.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  // Rows are the CR-separated parts of the text, so "A\rB" gives rows A and B, and "A\r" gives A
  // and an empty row; an empty text adds no row.
  if (!spec.text.empty()) {
    std::size_t start = 0;
    while (start <= spec.text.size()) {
      const std::size_t end = std::min(spec.text.find('\r', start), spec.text.size());
      AddRow(spec.text.substr(start, end - start));
      start = end + 1;
    }
  }
  // An index outside the rows leaves nothing selected (-1); this includes the default 0 when there
  // are no rows.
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
  // The current row is restored after each add, because adding to an empty combo box would select
  // its first row; the blocked signals keep this from looking like a pick.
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
  // -1 is allowed and clears the selection.
  if (row < -1 || row >= ListCount()) throw OutOfBoundsException("No row " + Str(std::int64_t{row}));
  if (row == listIndex_) return;
  listIndex_ = row;
  Show(row);
  if (Change) Change(*this);
}

void PopupMenu::Choose(int row) {
  // Out-of-range rows and a disabled menu are ignored.
  if (row < 0 || row >= ListCount() || !Enabled()) return;
  listIndex_ = row;
  Show(row);
  if (Change) Change(*this);
}

void PopupMenu::Show(int row) {
  auto* combo = static_cast<QComboBox*>(widget_);
  // Signals are blocked, so setting the row from code never comes back as a user pick.
  combo->blockSignals(true);
  combo->setCurrentIndex(row);
  combo->blockSignals(false);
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
  // TextArea has no Present: its text goes straight into the widget on every call, even an
  // unchanged one, without waiting for a frame.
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
  // No percentage text is drawn on the bar.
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
  // Example: maximum 100 with value 150 shows 100, and value -5 shows 0; maximum 0 uses the range
  // 0 to 1 with value 0.
  bar->setValue(maximum_ > 0 ? std::clamp(value_, 0, maximum) : 0);
}

// ---------------------------------------------------------------- Line

static ControlSpec LineBounds(ControlSpec spec) {
  // The bounding box of the end points: x1 = 10 and x2 = 4 give left 4 and width 6.
  spec.left = std::min(spec.x1, spec.x2);
  spec.top = std::min(spec.y1, spec.y2);
  spec.width = std::abs(spec.x2 - spec.x1);
  spec.height = std::abs(spec.y2 - spec.y1);
  return spec;
}

// The end points reach the widget relative to the box's corner, so (10,5)-(4,9) draws from (6,0)
// to (0,4).
Line::Line(QWidget* parent, const ControlSpec& spec)
    : RectControl(new LineWidget(parent,
                                 QPoint(spec.x1 - std::min(spec.x1, spec.x2), spec.y1 - std::min(spec.y1, spec.y2)),
                                 QPoint(spec.x2 - std::min(spec.x1, spec.x2), spec.y2 - std::min(spec.y1, spec.y2))),
                  LineBounds(spec)),
      x1_(spec.x1), y1_(spec.y1), x2_(spec.x2), y2_(spec.y2) {
  widget_->setFocusPolicy(Qt::NoFocus);
  const ControlSpec b = LineBounds(spec);
  // One pixel larger than the box each way, so a point on the far edge, or a flat line of height
  // 0, is still drawn; this replaces the geometry Place set, while Width and Height keep the box's
  // size.
  widget_->setGeometry(b.left, b.top, b.width + 1, b.height + 1);
}
