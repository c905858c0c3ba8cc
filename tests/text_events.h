#pragma once
// Text that comes into a widget as the platform brings it, for the widget tests and
// the driver: a key with the text a keyboard gives it, pressed in a widget or where
// the keyboard focus is, a drag from another program dropped on it, an input method
// composing or committing.
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QWidget>

namespace testing_support {

// The text that a keyboard gives with a key, as X11 does: the key's character
// (a letter in the case Shift makes it), a control character for Ctrl with a
// letter or one of @[\]^_, and none for a key that types nothing (Insert, F1).
inline QString KeyText(QKeyCombination combination) {
  const int key = combination.key();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    case Qt::Key_Delete: return QStringLiteral("\x7f");
    default: break;
  }
  if (key < Qt::Key_Space || key > Qt::Key_ydiaeresis) return {};
  if (combination.keyboardModifiers() & Qt::ControlModifier)
    return key >= Qt::Key_At && key <= Qt::Key_Underscore ? QString(QChar(key & 0x1F)) : QString();
  const QChar c(key);
  return combination.keyboardModifiers() & Qt::ShiftModifier ? c.toUpper() : c.toLower();
}

// A key with its modifiers, pressed and released, carrying the text a keyboard gives it.
inline void PressKey(QWidget* widget, QKeyCombination key) {
  const QString text = KeyText(key);
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, key.key(), key.keyboardModifiers(), text);
    QCoreApplication::sendEvent(widget, &event);
  }
}

// A key as the window system delivers it: to the open popup menu (or the control in
// it that has the focus), or else to the focused control, after the shortcuts of
// its window (a menu bar's Alt+E). False when nothing has the keyboard focus.
inline bool PressKeyWhereFocused(QKeyCombination key) {
  QWidget* target = QApplication::activePopupWidget();
  if (target && target->focusWidget()) target = target->focusWidget();
  if (!target) target = QApplication::focusWidget();
  if (!target) return false;
  PressKey(target, key);
  return true;
}

// A drag from another program: it enters the widget, moves to `at` and drops there,
// each step only when the widget took the one before. Whether it dropped.
inline bool Drop(QWidget* widget, const QMimeData& data, QPoint at) {
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  if (enter.isAccepted()) QCoreApplication::sendEvent(widget, &move);
  if (!enter.isAccepted() || !move.isAccepted()) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(widget, &leave);
    return false;
  }
  QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &drop);
  return true;
}

inline bool Drop(QWidget* widget, const QMimeData& data) { return Drop(widget, data, widget->rect().center()); }

// What an input method sends: text being composed, or text it commits.
inline void Compose(QObject* target, const QString& preedit, const QString& commit = {}) {
  QInputMethodEvent event(preedit, {});
  event.setCommitString(commit);
  QCoreApplication::sendEvent(target, &event);
}

}  // namespace testing_support
