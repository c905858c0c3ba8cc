#pragma once
// Anything a window holds by name: controls, the serial port, threads.
#include "platform/Strings.h"

class Member {
 public:
  virtual ~Member() = default;
  virtual const char* ClassName() const = 0;
  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }

 private:
  String name_;
};
