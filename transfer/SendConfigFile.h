#pragma once
#include "platform/Thread.h"

// Sends the chosen .bin configuration file to the device, page by page.
class SendConfigFile : public Thread {
 public:
  const char* ClassName() const override { return "SendConfigFile"; }

 protected:
  void Event_Run() override;
  void Event_UnhandledException(const std::exception& error) override;
};
