#pragma once
#include "platform/Controls.h"
#include "platform/Window.h"

// The About window: the program's name, version and notes on using it safely.
class About : public Window {
 public:
  static About& Instance();  // the open About window, or a new one
  About();

  Label& StaticText1() { return MemberAs<Label>("StaticText1"); }
  PushButton& PushButton1() { return MemberAs<PushButton>("PushButton1"); }

  void PushButton1_Action(PushButton& button);

 protected:
  void Layout() override;
  void CreateControls() override;

 private:
  void _CreateControls0();
};
