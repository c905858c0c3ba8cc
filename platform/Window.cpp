/*
 * Builds a window from a QMainWindow frame whose central widget holds the controls, which the
 * window owns in members_ and finds by name in byName_. The frame passes closing, resizing and
 * Return on to the window, which decides whether to close, moves locked controls and pushes the
 * default button. A menu bar is built from MenuItem objects. A chosen item goes to a registered
 * handler, to the quit item, to a focused text field's paste, or to the standard edit commands.
 * Windows kept as implicit live in a list, and once closed outside quitting they are destroyed at
 * the next turn of the event loop.
 */
#include "platform/Window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>

#include "platform/QtText.h"
#include "platform/Runtime.h"
#include "platform/TextField.h"
#include "platform/Thread.h"

// owner_ is null from the start of the window's destruction, so events the frame gets while it
// goes reach no half-destroyed window.
struct Window::Frame : QMainWindow {
  explicit Frame(Window* owner) : owner_(owner) {}
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the window decides, and lets itself go later
    // Runs through Invoke; FrameClosing may refuse, so Qt never closes the frame by itself.
    if (owner_) platform::Invoke([this] { owner_->FrameClosing(true); });
  }
  void resizeEvent(QResizeEvent* event) override {
    QMainWindow::resizeEvent(event);
    if (owner_) owner_->FrameResized();
  }
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // A Return that no focused control took pushes the default button; otherwise Qt handles the
    // key.
    if (enter && owner_ && owner_->FrameReturnPressed()) return;
    QMainWindow::keyPressEvent(event);
  }
  Window* owner_;
};

namespace {
// Owned here; ImplicitWindow finds them by class name.
std::vector<std::unique_ptr<Window>> implicitWindows;
std::vector<std::unique_ptr<Window>> closedWindows;  // destroyed at the next turn of the loop

// "Cmd+Q" style shortcuts: Cmd is the platform's command key (Ctrl off the Mac).
QKeySequence Shortcut(const String& text) {
  QString s = platform::FromBytes(text);
  // Every "Cmd+" becomes "Ctrl+", so "Cmd+Shift+S" reads as Ctrl+Shift+S.
  s.replace(QLatin1String("Cmd+"), QLatin1String("Ctrl+"));
  return QKeySequence::fromString(s);
}

// The edit items act on the focused text control, as the platform's own items do.
// A read-only control only copies and selects: its text is the program's to change.
bool EditAction(const String& name) {
  QWidget* focus = QApplication::focusWidget();
  // The commands that change the text; the others only read or select it.
  const bool changesText = name == "EditUndo" || name == "EditCut" || name == "EditPaste" || name == "EditClear";
  if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
    // Reported as handled though nothing is done, so the read-only text stays as it is.
    if (changesText && edit->isReadOnly()) return true;
    if (name == "EditUndo") edit->undo();
    else if (name == "EditCut") edit->cut();
    else if (name == "EditCopy") edit->copy();
    else if (name == "EditPaste") edit->paste();
    else if (name == "EditClear") edit->del();
    else if (name == "EditSelectAll") edit->selectAll();
    else return false;
    return true;
  }
  if (auto* area = qobject_cast<QPlainTextEdit*>(focus)) {
    if (changesText && area->isReadOnly()) return true;
    if (name == "EditUndo") area->undo();
    else if (name == "EditCut") area->cut();
    else if (name == "EditCopy") area->copy();
    else if (name == "EditPaste") area->paste();
    else if (name == "EditClear") area->textCursor().removeSelectedText();
    else if (name == "EditSelectAll") area->selectAll();
    else return false;
    return true;
  }
  // No text control has the focus: nothing is done and the caller learns it.
  return false;
}
}  // namespace

Window::Window(const String& className) : className_(className), frame_(new Frame(this)), content_(new QWidget) {
  // The frame owns content_ from here and deletes it with itself.
  frame_->setCentralWidget(content_);
}

Window::~Window() {
  // Threads go first: a suspended one unwinds its stack, which may still use the
  // window's other members (its port, its controls).
  for (auto& m : members_)
    if (dynamic_cast<Thread*>(m.get())) m.reset();
  members_.clear();  // the controls' widgets go before the window's
  // Events sent while the frame is being deleted no longer reach this window.
  frame_->owner_ = nullptr;
  delete frame_;
}

// The order matters: the controls exist before the tab order and the menu handlers use them,
// constructed_ makes a later AddControl redo the tab order, and the Open events come once the
// window is shown.
void Window::Construct() {
  Layout();
  CreateControls();
  ApplyTabOrder();
  AddMenuHandlers();
  constructed_ = true;
  if (spec_.visible) Show();
  for (auto& m : members_)
    if (auto* popup = dynamic_cast<PopupMenu*>(m.get()); popup && popup->Open) popup->Open(*popup);
  Event_Open();
}

void Window::SetProperties(const WindowSpec& spec) {
  spec_ = spec;
  // With CustomizeWindowHint, only the title and the buttons added below are shown.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (spec.closeButton) flags |= Qt::WindowCloseButtonHint;
  if (spec.minimizeButton) flags |= Qt::WindowMinimizeButtonHint;
  // A window that cannot be resized gets no maximize button, whatever the spec says.
  if (spec.maximizeButton && spec.resizeable) flags |= Qt::WindowMaximizeButtonHint;
  frame_->setWindowFlags(flags);
  frame_->setWindowTitle(platform::FromBytes(spec.title));
  if (spec.hasBackColor) {
    QPalette palette = content_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(spec.backColor));
    content_->setPalette(palette);
    content_->setAutoFillBackground(true);
  }
  if (spec.resizeable) {
    content_->setMinimumSize(spec.minWidth, spec.minHeight);
    content_->setMaximumSize(spec.maxWidth, spec.maxHeight);
    content_->resize(spec.width, spec.height);
  } else {
    content_->setFixedSize(spec.width, spec.height);
  }
  // A fixed window's frame is held to its content's size.
  frame_->layout()->setSizeConstraint(spec.resizeable ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
  Resize(spec.width, spec.height);
}

// Sizes are the content's and leave out the menu bar.
int Window::Width() const { return content_->width(); }
int Window::Height() const { return content_->height(); }

void Window::Resize(int width, int height) {
  // The frame also holds the menu bar: a 300-pixel content under a 22-pixel bar makes a 322-pixel
  // frame.
  const int bar = frame_->menuWidget() ? frame_->menuWidget()->sizeHint().height() : 0;
  frame_->resize(width, height + bar);
  content_->resize(width, height);
}

void Window::MenuBar(::MenuBar* bar) {
  menuBar_ = bar;
  if (!bar) return;
  // setMenuBar below hands this bar to the frame.
  auto* qbar = new QMenuBar;
  for (int i = 0; i < bar->Count(); ++i) {
    MenuItem* menuItem = bar->Item(i);
    QMenu* menu = qbar->addMenu(platform::FromBytes(menuItem->Text()));
    // Each time a menu opens, its items are enabled afresh before it shows.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { platform::Invoke([this] { EnableMenuItems(); }); });
    for (int j = 0; j < menuItem->Count(); ++j) {
      MenuItem* item = menuItem->Item(j);
      QAction* action = item->IsSeparator() ? menu->addSeparator() : menu->addAction(platform::FromBytes(item->Text()));
      if (!item->KeyboardShortcut().empty()) action->setShortcut(Shortcut(item->KeyboardShortcut()));
      // AboutRole and QuitRole let Qt place these items where the platform keeps them; NoRole
      // keeps Qt from moving any other item by its text.
      if (dynamic_cast<AppleMenuItem*>(item)) action->setMenuRole(QAction::AboutRole);
      else if (dynamic_cast<QuitMenuItem*>(item)) action->setMenuRole(QAction::QuitRole);
      else action->setMenuRole(QAction::NoRole);
      action->setEnabled(item->Enabled());
      item->Attach(action);
      // The item knows its actions only while they exist: one that is destroyed with the bar is
      // detached.
      QObject::connect(action, &QObject::destroyed, [item, action] { item->Detach(action); });
      // A chosen item goes through Invoke to ChooseMenuItem, which checks Enabled again.
      QObject::connect(action, &QAction::triggered, action,
                       [this, item] { platform::Invoke([this, item] { ChooseMenuItem(*item); }); });
    }
  }
  frame_->setMenuBar(qbar);
  // Resized again, so the content keeps its size under the new bar.
  Resize(spec_.width, spec_.height);
}

void Window::_AddMenuHandler(const String& itemName, std::function<bool()> handler) {
  // A second handler for the same name replaces the first.
  menuHandlers_[itemName] = std::move(handler);
}

void Window::EnableMenuItems() {
  if (!menuBar_) return;
  // Walks the whole tree and enables every AutoEnable item; Event_EnableMenuItems then disables
  // what does not apply, and other items keep their state.
  std::function<void(MenuItem&)> reset = [&](MenuItem& item) {
    if (item.AutoEnable()) item.Enabled(true);
    for (int i = 0; i < item.Count(); ++i) reset(*item.Item(i));
  };
  reset(*menuBar_);
  Event_EnableMenuItems();
}

// Tried in order: a registered handler, the quit item, a paste into a focused field, then the
// standard edit command; the first that applies ends the choice.
void Window::ChooseMenuItem(MenuItem& item) {
  if (!item.Enabled()) return;
  if (auto it = menuHandlers_.find(item.Name()); it != menuHandlers_.end()) {
    it->second();
    return;
  }
  if (dynamic_cast<QuitMenuItem*>(&item)) {
    Quit();
    return;
  }
  // A paste into one of the window's text fields goes through the field, which
  // tells the program of it.
  if (item.Name() == "EditPaste")
    for (auto& m : members_)
      if (auto* field = dynamic_cast<TextField*>(m.get()); field && field->HasFocus()) {
        field->PasteFromMenu();
        return;
      }
  // An item that no edit command takes does nothing.
  EditAction(item.Name());
}

void Window::Show() {
  open_ = true;
  frame_->show();
  frame_->raise();
  frame_->activateWindow();
}

void Window::Close() {
  if (!open_ && !frame_->isVisible()) return;
  FrameClosing(false);
}

void Window::FrameClosing(bool byUser) {
  if (byUser && !spec_.closeButton && !platform::Quitting()) return;  // no close button: only quitting closes it
  // Once the window is closed, a second close by the user or by the program does nothing.
  if (!open_) return;
  open_ = false;
  // Event_Close runs before the frame hides, and it cannot stop the close.
  Event_Close();
  frame_->hide();
  // Let the window go at the next turn of the event loop: it may be closing from its own handler.
  auto it = std::find_if(implicitWindows.begin(), implicitWindows.end(), [this](auto& w) { return w.get() == this; });
  // Only implicit windows are let go, and not while quitting, when ReleaseImplicitWindows destroys
  // them.
  if (it != implicitWindows.end() && !platform::Quitting()) {
    closedWindows.push_back(std::move(*it));
    implicitWindows.erase(it);
    // Destroys every window closed so far, after the current handler has returned.
    QTimer::singleShot(0, [] { closedWindows.clear(); });
  }
}

// Locked controls follow the content's change from its designed size: with the content 60 pixels
// wider than spec_.width, a control locked left and right grows from 100 to 160 wide, and one
// locked right alone moves from left 10 to 70.
void Window::FrameResized() {
  const int dw = content_->width() - spec_.width, dh = content_->height() - spec_.height;
  for (auto& m : members_) {
    auto* c = dynamic_cast<RectControl*>(m.get());
    if (!c) continue;
    const ControlSpec& s = c->Spec();
    // A control locked neither right nor bottom stays where it was designed.
    if (!s.lockRight && !s.lockBottom) continue;
    int left = s.left, top = s.top, width = s.width, height = s.height;
    if (s.lockRight) (s.lockLeft ? width : left) += dw;
    if (s.lockBottom) (s.lockTop ? height : top) += dh;
    c->Place(left, top, width, height);
  }
}

bool Window::FrameReturnPressed() {
  // The first default button in member order that is enabled and visible is pushed, and the frame
  // then takes Return.
  for (auto& m : members_)
    if (auto* b = dynamic_cast<PushButton*>(m.get()); b && b->Default() && b->Enabled() && b->Visible()) {
      b->Push();
      return true;
    }
  return false;
}

RectControl& Window::AddControl(const ControlSpec& spec) {
  std::unique_ptr<RectControl> control;
  using K = ControlSpec::Kind;
  switch (spec.kind) {
    case K::Label: control = std::make_unique<Label>(content_, spec); break;
    case K::PushButton: control = std::make_unique<PushButton>(content_, spec); break;
    case K::PopupMenu: control = std::make_unique<PopupMenu>(content_, spec); break;
    case K::TextField: control = std::make_unique<TextField>(content_, spec); break;
    case K::TextArea: control = std::make_unique<TextArea>(content_, spec); break;
    case K::ProgressBar: control = std::make_unique<ProgressBar>(content_, spec); break;
    case K::Line: control = std::make_unique<Line>(content_, spec); break;
  }
  RectControl& added = *control;
  // AddMember throws on a name in use, and the new control is then destroyed with its argument.
  AddMember(spec.name, std::move(control));
  // Until Construct has finished, Construct sets the tab order once for all controls.
  if (constructed_) ApplyTabOrder();
  return added;
}

::Member& Window::AddMember(const String& name, std::unique_ptr<::Member> member) {
  if (byName_.count(name)) throw RuntimeException("A member named " + name + " exists already");
  member->SetName(name);
  ::Member& added = *member;
  // byName_ points into members_, which owns the member.
  byName_[name] = member.get();
  members_.push_back(std::move(member));
  return added;
}

::Member* Window::_ControlByName(const String& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

// Chains the focusable controls with a tab index of 0 or more in index order: indexes 2, 0 and 1
// give the chain 0, 1, 2, and equal indexes keep member order.
void Window::ApplyTabOrder() {
  std::vector<RectControl*> order;
  for (auto& m : members_)
    if (auto* c = dynamic_cast<RectControl*>(m.get()); c && c->TabIndex() >= 0 && c->Widget()->focusPolicy() != Qt::NoFocus)
      order.push_back(c);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->TabIndex() < b->TabIndex(); });
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

QWidget* Window::Widget() const { return frame_; }
QWidget* Window::Content() const { return content_; }

bool Window::SaveImage(const String& path) const {
  platform::PresentChanges();  // the picture shows the state, not the last frame
  // The path is taken in the local 8-bit encoding; the result is false when the image cannot be
  // saved.
  return frame_->grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

namespace platform {

Window* ImplicitWindow(const String& className) {
  // The first kept window whose class name matches exactly.
  for (auto& w : implicitWindows)
    if (w->ClassName() == className) return w.get();
  return nullptr;
}

Window& KeepImplicitWindow(std::unique_ptr<Window> window) {
  implicitWindows.push_back(std::move(window));
  return *implicitWindows.back();
}

void CloseAllWindows() {
  // Only the windows still open are closed, each through FrameClosing, as when the program closes
  // it.
  for (std::size_t i = 0; i < implicitWindows.size(); ++i)
    if (implicitWindows[i]->IsOpen()) implicitWindows[i]->Close();
}

// Windows already closed go first; the kept ones are then destroyed one at a time from the front,
// in the order they were kept.
void ReleaseImplicitWindows() {
  closedWindows.clear();
  while (!implicitWindows.empty()) implicitWindows.erase(implicitWindows.begin());
}

}  // namespace platform
