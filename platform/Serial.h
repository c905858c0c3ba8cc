#pragma once
// The serial port over Qt Serial Port, and the system's list of ports.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Member.h"

// A port of the system: the name shown to the user and the device path.
class SerialPort {
 public:
  SerialPort(String name, String path) : name_(std::move(name)), path_(std::move(path)) {}
  const String& Name() const { return name_; }
  const String& Path() const { return path_; }

 private:
  String name_, path_;
};

namespace System {
int SerialPortCount();
std::shared_ptr<::SerialPort> SerialPort(int index);  // nil when there is no such port
}  // namespace System

namespace platform {
// Test seam: the system port list becomes these device paths (a pseudo-terminal
// is never listed by the system). An empty optional restores the real list.
void UseSerialPorts(std::vector<String> paths);
void UseSystemSerialPorts();
}  // namespace platform

class Serial : public Member {
 public:
  Serial();
  ~Serial() override;
  const char* ClassName() const override { return "Serial"; }

  // The port to open, set before Open.
  const std::shared_ptr<::SerialPort>& SerialPort() const { return port_; }
  void SerialPort(std::shared_ptr<::SerialPort> port) { port_ = std::move(port); }
  // The speed as an index: 8, 10, 12, 14, 15 = 9600, 19200, 38400, 115200, 230400 bit/s.
  int Baud() const { return baud_; }
  void Baud(int speedIndex) { baud_ = speedIndex; }
  static int BitsPerSecond(int speedIndex);  // 0 for an unknown index

  bool Open();   // False when the port cannot be opened
  void Close();  // harmless on a closed port
  void Flush();  // sends what is queued; nothing on a closed port
  void Reset();  // puts changed settings into effect
  bool IsOpen() const;

  void Write(const String& bytes);  // queues the bytes; nothing on a closed port
  void XmitWait();                  // returns once the queued bytes are written out
  // The same inside a thread, for at most `limit`: false when the bytes did not all
  // go out (the device stopped reading, or the port closed).
  bool XmitWait(std::chrono::milliseconds limit);
  void DiscardInput();   // drops every received byte not read yet, the system's too
  bool InputWaiting() const;  // whether any received byte is not read yet, the system's too
  void DiscardOutput();  // drops every queued byte not written out yet
  String Read(int count);           // up to count waiting bytes; "" when none
  String ReadAll();
  int BytesAvailable() const;
  // Makes waiting input reach DataAvailable now. With none waiting, the calling
  // thread's next yield parks it until input arrives (or a short timer passes).
  void Poll();

  // Input is waiting. Never raised while a DataAvailable handler of this port runs.
  std::function<void(Serial&)> DataAvailable;
  // The device vanished or a read or write failed; raised once per fault.
  std::function<void(Serial&)> Error;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  std::shared_ptr<::SerialPort> port_;
  int baud_ = 14;
};
