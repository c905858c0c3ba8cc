#pragma once
// The one-line text field: the command line's control. It holds one line of
// one-byte characters, and tells the program of every key and of every text that
// comes in some other way.
#include <functional>

#include "platform/Controls.h"

class TextField : public RectControl {
 public:
  TextField(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "TextField"; }
  String Text() const;
  void Text(const String& text);
  // A key press, as the user makes it: the key of a character (CR is Return), or
  // of the byte that a one-byte string holds.
  void TypeKey(char32_t character);
  void TypeKey(const String& key);
  // A paste chosen from a menu (the Edit menu or the field's own), as the user
  // makes it: raises Paste, then the field takes the clipboard's text.
  void PasteFromMenu();
  // Raised before the field takes the key; returning true keeps the key from it.
  // Not for the command keys (Copy, Cut, Paste, Select All, Undo, Redo), which the
  // field carries out as commands.
  std::function<bool(TextField&, const String& key)> KeyDown;
  // Raised before the field takes text that comes by no typed character: a paste
  // (by a menu, a paste key or the middle button), a drop from outside the field,
  // an input method's commit. Not in a read-only field.
  std::function<void(TextField&)> Paste;
  // Raised after the user changed the field's text, whichever way (a key, a paste,
  // a drop, an input method, an edit command); not when the program sets it.
  std::function<void(TextField&)> TextChange;
};
