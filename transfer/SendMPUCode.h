#pragma once
#include "platform/Thread.h"

// Sends the chosen .ktr firmware file to the device, record by record.
class SendMPUCode : public Thread {
 public:
  const char* ClassName() const override { return "SendMPUCode"; }

 protected:
  void Event_Run() override;
  void Event_UnhandledException(const std::exception& error) override;
};
