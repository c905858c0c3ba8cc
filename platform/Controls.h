#pragma once
// The controls of a window: thin classes over their Qt widgets with the operations
// the program uses. A control's own state (texts, value, rows) is kept here, so
// what the program set is what it reads back, whatever the widget shows. The text
// field has a file pair of its own (TextField.h).
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Member.h"

class QWidget;
class Window;

// The initial values of a control, applied when the window creates it. The
// defaults are the values every control shares.
struct ControlSpec {
  enum class Kind { Label, PushButton, PopupMenu, TextField, TextArea, ProgressBar, Line };
  String name;
  Kind kind = Kind::Label;
  String text;  // label text, button caption, field text, popup rows separated by CR
  int left = 0, top = 0, width = 0, height = 0;
  int tabIndex = -1;        // -1: takes no part in the tab order
  int textSize = 0;         // 0: the platform's default size
  bool bold = false;
  bool enabled = true;
  bool visible = true;
  bool multiline = false;   // labels
  bool readOnly = false;    // text fields and areas
  bool scrollbars = true;   // text areas
  bool defaultButton = false;
  bool cancelButton = false;
  bool lockLeft = false, lockTop = false, lockRight = false, lockBottom = false;
  int listIndex = 0;        // popup menus: the selected row
  int value = 0, maximum = 100;      // progress bars
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // lines: the end points
};

namespace platform {
// Puts every change that waits for the next frame into its widget now.
void PresentChanges();
}  // namespace platform

class RectControl : public Member {
 public:
  ~RectControl() override;

  bool Enabled() const { return enabled_; }
  void Enabled(bool value);
  bool Visible() const { return visible_; }
  void Visible(bool value);
  virtual int Left() const { return left_; }
  virtual int Top() const { return top_; }
  virtual int Width() const { return width_; }
  virtual int Height() const { return height_; }
  int TabIndex() const { return tabIndex_; }
  int TextSize() const { return textSize_; }
  bool Bold() const { return bold_; }

  // Shows the control's state at the event loop's next turn. With True, texts and
  // values changed within the last frame come with the next frame (a transfer
  // changes its labels far faster than anyone reads them, and a paint costs more
  // than a round trip to the device); False repaints it whatever changed.
  void Refresh(bool immediately = true);
  void SetFocus();
  bool HasFocus() const;

  // Framework side: the widget and its geometry.
  QWidget* Widget() const { return widget_; }
  void Place(int left, int top, int width, int height);
  const ControlSpec& Spec() const { return spec_; }

 protected:
  RectControl(QWidget* widget, const ControlSpec& spec);
  // The control's state changed: it reaches the widget at once, or with the next frame.
  void Changed();
  virtual void Present() {}  // puts the control's state into its widget
  QWidget* widget_;

 private:
  friend class Presenter;
  ControlSpec spec_;
  bool stale_ = false;  // the widget does not show the control's state yet
  bool enabled_ = true, visible_ = true, bold_ = false;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0, tabIndex_ = -1, textSize_ = 0;
};

class Label : public RectControl {
 public:
  Label(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "Label"; }
  const String& Text() const { return text_; }
  void Text(const String& text);

 private:
  void Present() override;
  String text_;
};

class PushButton : public RectControl {
 public:
  PushButton(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "PushButton"; }
  const String& Caption() const { return caption_; }
  bool Default() const { return spec_default_; }
  void Push();  // a click, as the user makes it; nothing when disabled
  std::function<void(PushButton&)> Action;

 private:
  String caption_;
  bool spec_default_;
};

class PopupMenu : public RectControl {
 public:
  PopupMenu(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "PopupMenu"; }
  void AddRow(const String& text);  // appends; selects nothing, raises nothing
  void DeleteAllRows();             // leaves no row selected; raises nothing
  int ListCount() const { return static_cast<int>(rows_.size()); }
  const String& List(int row) const;
  const std::vector<String>& Rows() const { return rows_; }
  int ListIndex() const { return listIndex_; }  // -1: no row selected
  void ListIndex(int row);  // selects a row; raises Change when the row differs
  void Choose(int row);     // the user picks a row: raises Change even for the same row
  std::function<void(PopupMenu&)> Change;
  std::function<void(PopupMenu&)> Open;

 private:
  void Show(int row);
  std::vector<String> rows_;
  int listIndex_ = -1;
};

class TextArea : public RectControl {
 public:
  TextArea(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "TextArea"; }
  const String& Text() const { return text_; }
  void Text(const String& text);
  bool ReadOnly() const;

 private:
  String text_;
};

class ProgressBar : public RectControl {
 public:
  ProgressBar(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "ProgressBar"; }
  int Maximum() const { return maximum_; }
  void Maximum(int maximum);  // 0: a busy bar
  int Value() const { return value_; }
  void Value(int value);      // shown clamped to the bar's range

 private:
  void Present() override;
  int maximum_ = 100, value_ = 0;
};

class Line : public RectControl {
 public:
  Line(QWidget* parent, const ControlSpec& spec);
  const char* ClassName() const override { return "Line"; }
  int X1() const { return x1_; }
  int Y1() const { return y1_; }
  int X2() const { return x2_; }
  int Y2() const { return y2_; }

 private:
  int x1_, y1_, x2_, y2_;
};
