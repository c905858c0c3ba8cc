#pragma once
// Windows: a top-level Qt window whose members (controls, the serial port,
// threads) are kept by name, built by the window's own creation hooks.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Controls.h"
#include "platform/Exceptions.h"
#include "platform/Member.h"
#include "platform/Menus.h"

class QWidget;

struct WindowSpec {
  int width = 300, height = 300;
  int minWidth = 64, minHeight = 64, maxWidth = 32000, maxHeight = 32000;
  String title;
  bool visible = true;
  bool closeButton = true;
  bool resizeable = true;
  bool maximizeButton = true;
  bool minimizeButton = true;
  bool hasBackColor = false;
  unsigned backColor = 0xFFFFFF;  // RGB
};

class Window {
 public:
  explicit Window(const String& className);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Makes a window of class W, keeps it as the implicit window of its class name
  // and builds it: Layout, CreateControls, AddMenuHandlers, then Open.
  template <class W, class... Args>
  static W& Create(Args&&... args);

  const String& ClassName() const { return className_; }
  void SetProperties(const WindowSpec& spec);
  const WindowSpec& Properties() const { return spec_; }
  const String& Title() const { return spec_.title; }
  int Width() const;   // of the content area, now
  int Height() const;
  void Resize(int width, int height);

  ::MenuBar* MenuBar() const { return menuBar_; }
  void MenuBar(::MenuBar* bar);
  void _AddMenuHandler(const String& itemName, std::function<bool()> handler);
  void EnableMenuItems();             // the pass that runs before a menu shows
  void ChooseMenuItem(MenuItem& item);  // as if the user chose it

  void Show();
  void Close();  // raises Close, hides the window and lets it go
  bool IsOpen() const { return open_; }

  // Members by name.
  RectControl& AddControl(const ControlSpec& spec);
  ::Member& AddMember(const String& name, std::unique_ptr<::Member> member);
  ::Member* _ControlByName(const String& name) const;
  template <class T>
  T& MemberAs(const String& name) const {
    T* member = dynamic_cast<T*>(_ControlByName(name));
    if (!member) throw NilObjectException("No member " + name);
    return *member;
  }
  const std::vector<std::unique_ptr<::Member>>& Members() const { return members_; }

  QWidget* Widget() const;   // the top-level widget
  QWidget* Content() const;  // where the controls lie
  bool SaveImage(const String& path) const;  // a PNG of the window

  // Framework side: the frame's events.
  void FrameClosing(bool byUser);
  void FrameResized();
  bool FrameReturnPressed();

 protected:
  virtual void Layout() {}
  virtual void CreateControls() {}
  virtual void AddMenuHandlers() {}
  virtual void Event_Open() {}
  virtual void Event_Close() {}
  virtual void Event_EnableMenuItems() {}

 private:
  void Construct();
  void ApplyTabOrder();

  String className_;
  WindowSpec spec_;
  struct Frame;
  Frame* frame_;
  QWidget* content_;
  ::MenuBar* menuBar_ = nullptr;
  std::vector<std::unique_ptr<::Member>> members_;
  std::map<String, ::Member*> byName_;
  std::map<String, std::function<bool()>> menuHandlers_;
  bool open_ = false;
  bool constructed_ = false;
};

namespace platform {

// The windows kept by class name (the implicit windows).
Window* ImplicitWindow(const String& className);
Window& KeepImplicitWindow(std::unique_ptr<Window> window);
void CloseAllWindows();          // on quit: each open window gets its Close event
void ReleaseImplicitWindows();   // at the end: every window is destroyed

}  // namespace platform

template <class W, class... Args>
W& Window::Create(Args&&... args) {
  auto owned = std::make_unique<W>(std::forward<Args>(args)...);
  W& window = *owned;
  platform::KeepImplicitWindow(std::move(owned));
  static_cast<Window&>(window).Construct();
  return window;
}
