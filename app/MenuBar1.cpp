/*
 * Builds the single menu bar lazily. Instance creates it on the first call and runs Constructor,
 * which adds the File menu and then the Edit menu. Each top menu is appended to the bar first. Its
 * items are appended afterwards by looking the menu up again by name, so a menu must be on the bar
 * before any item that names it.
 */
#include "app/MenuBar1.h"

#include <optional>

#include "platform/Exceptions.h"

std::unique_ptr<MenuBar1> MenuBar1::_implicitInstance;

MenuBar1& MenuBar1::Instance() {
  if (!_implicitInstance) {
    _implicitInstance = std::make_unique<MenuBar1>();
    _implicitInstance->Constructor();
  }
  return *_implicitInstance;
}

void MenuBar1::Constructor() {
  Untitled0();
  Untitled1();
}

namespace {

// A new item with its name, text and shortcut; a separator gets no shortcut at all.
template <class Item = MenuItem>
std::unique_ptr<MenuItem> NewItem(const char* name, const char* text, std::optional<const char*> shortcut) {
  auto item = std::make_unique<Item>();
  item->Name(name);
  item->AutoEnable(true);
  item->Text(text);
  // An empty string still sets an empty shortcut; only kNoShortcut, a nullopt, skips the call.
  if (shortcut) item->KeyboardShortcut(*shortcut);
  return item;
}

constexpr std::nullopt_t kNoShortcut = std::nullopt;

// Appends an item to the menu of that name, looked up again on the bar.
void AppendTo(MenuBar& bar, const char* menuName, std::unique_ptr<MenuItem> item) {
  MenuItem* menu = bar.Child(menuName);
  // A name with no menu on the bar throws instead of dropping the item.
  if (!menu) throw NilObjectException(String("No menu ") + menuName);
  menu->Append(std::move(item));
}

}  // namespace

void MenuBar1::Untitled0() {
  Append(NewItem("FileMenu", "&File", ""));
  AppendTo(*this, "FileMenu", NewItem<QuitMenuItem>("FileQuit", "&Quit", "Cmd+Q"));
}

void MenuBar1::Untitled1() {
  Append(NewItem("EditMenu", "&Edit", ""));
  AppendTo(*this, "EditMenu", NewItem("EditUndo", "&Undo", "Cmd+Z"));
  // A "-" text with no shortcut is the separator between Undo and the clipboard items.
  AppendTo(*this, "EditMenu", NewItem("UntitledMenu1", "-", kNoShortcut));
  AppendTo(*this, "EditMenu", NewItem("EditCut", "Cu&t", "Cmd+X"));
  AppendTo(*this, "EditMenu", NewItem("EditCopy", "&Copy", "Cmd+C"));
  AppendTo(*this, "EditMenu", NewItem("EditPaste", "&Paste", "Cmd+V"));
  AppendTo(*this, "EditMenu", NewItem("EditClear", "&Delete", ""));
  AppendTo(*this, "EditMenu", NewItem("UntitledMenu0", "-", kNoShortcut));
  AppendTo(*this, "EditMenu", NewItem("EditSelectAll", "Select &All", "Cmd+A"));
  // The About item is an AppleMenuItem, although it is appended last to the Edit menu.
  AppendTo(*this, "EditMenu", NewItem<AppleMenuItem>("AppleAbout", "&About KTR-3600 Programmer", ""));
}
