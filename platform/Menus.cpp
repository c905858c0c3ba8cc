/*
 * Implements the menu item tree and the one registered application object. Each item owns its
 * children, finds them by name and keeps the Qt actions the framework attaches to show it, passing
 * its enabled state on to them; the actions stay owned elsewhere.
 */
#include "platform/Menus.h"

#include <QAction>
#include <algorithm>

MenuItem::~MenuItem() {
  // The actions are not deleted here; each one only has its data cleared as the item goes away.
  for (QAction* a : actions_) a->setData(QVariant());
}

void MenuItem::Enabled(bool value) {
  enabled_ = value;
  for (QAction* a : actions_) a->setEnabled(value);
}

void MenuItem::Append(std::unique_ptr<MenuItem> child) { children_.push_back(std::move(child)); }

MenuItem* MenuItem::Child(const String& name) const {
  for (const auto& c : children_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

// Depth-first in child order: each child is checked, then its whole subtree, before the next
// child, so a grandchild "X" under the first child wins over a second child named "X".
MenuItem* MenuItem::_Lookup(const String& name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
    if (MenuItem* found = c->_Lookup(name)) return found;
  }
  return nullptr;
}

void MenuItem::Attach(QAction* action) { actions_.push_back(action); }

void MenuItem::Detach(QAction* action) {
  // Removes every copy of the action; an action that was never attached leaves the list as it was.
  actions_.erase(std::remove(actions_.begin(), actions_.end(), action), actions_.end());
}

namespace {
std::unique_ptr<Application> appObject;
}

void _RuntimeRegisterAppObject(std::unique_ptr<Application> app) { appObject = std::move(app); }
Application* platform::ApplicationObject() { return appObject.get(); }
void platform::ReleaseApplicationObject() { appObject.reset(); }
