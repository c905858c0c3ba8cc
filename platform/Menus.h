#pragma once
// Menus: a tree of items that each window with a menu bar shows as its Qt menu bar.
#include <functional>
#include <memory>
#include <vector>

#include "platform/Strings.h"

class QAction;

class MenuItem {
 public:
  MenuItem() = default;
  virtual ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;
  virtual const char* ClassName() const { return "MenuItem"; }

  const String& Name() const { return name_; }
  void Name(const String& name) { name_ = name; }
  const String& Text() const { return text_; }  // "&" marks the access key; "-" is a separator
  void Text(const String& text) { text_ = text; }
  const String& KeyboardShortcut() const { return shortcut_; }  // e.g. "Cmd+Q"
  void KeyboardShortcut(const String& shortcut) { shortcut_ = shortcut; }
  bool AutoEnable() const { return autoEnable_; }
  void AutoEnable(bool value) { autoEnable_ = value; }
  bool Enabled() const { return enabled_; }
  void Enabled(bool value);
  void Enable() { Enabled(true); }
  bool IsSeparator() const { return text_ == "-"; }

  void Append(std::unique_ptr<MenuItem> child);                // a last child
  MenuItem* Child(const String& name) const;                    // a direct child by name
  MenuItem* _Lookup(const String& name) const;                  // any item below, by name
  int Count() const { return static_cast<int>(children_.size()); }
  MenuItem* Item(int index) const { return children_.at(static_cast<std::size_t>(index)).get(); }

  // Framework side: the Qt actions that show this item.
  void Attach(QAction* action);
  void Detach(QAction* action);

 private:
  String name_, text_, shortcut_;
  bool autoEnable_ = true, enabled_ = true;
  std::vector<std::unique_ptr<MenuItem>> children_;
  std::vector<QAction*> actions_;
};

// Asks the program to quit when chosen.
class QuitMenuItem : public MenuItem {
 public:
  const char* ClassName() const override { return "QuitMenuItem"; }
};

// The About item; platforms with an application menu show it there.
class AppleMenuItem : public MenuItem {
 public:
  const char* ClassName() const override { return "AppleMenuItem"; }
};

class MenuBar : public MenuItem {
 public:
  const char* ClassName() const override { return "MenuBar"; }
};

// The application object: holds the application's menu bar.
class Application {
 public:
  virtual ~Application() = default;
  ::MenuBar* MenuBar() const { return menuBar_; }
  void MenuBar(::MenuBar* bar) { menuBar_ = bar; }

 private:
  ::MenuBar* menuBar_ = nullptr;
};

void _RuntimeRegisterAppObject(std::unique_ptr<Application> app);

namespace platform {
Application* ApplicationObject();  // the registered application object, or nil
void ReleaseApplicationObject();
}  // namespace platform
