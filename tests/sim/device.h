// The KTR-3600's side of the serial dialogue: a byte-driven state machine that
// parses command lines and the firmware and configuration transfers, checks
// headers and sums, and reports what it answers through DeviceEvents.
// It knows nothing about time or terminals; the link (sim.h) does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "faults.h"

namespace ktrsim {

// Every text the device sends, in one place. Each goes out followed by CR LF.
namespace text {
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kRepeat = "RP OK";  // send the page (or record) again
inline constexpr std::string_view kError = "ER OK";   // record rejected, transfer over

struct CommandReply {
  std::string_view command;
  std::string_view reply;
};
// Plain device commands and their one-line answers.
inline constexpr CommandReply kCommands[] = {
    {"#Boot", "Bootloader ready"},
    {"ver?", "KTR-3600 Version 2.10"},
    {"ID?", "ID 3600-001234"},
    {"User", "User mode"},
};
inline constexpr std::string_view kUnknownCommand = "ERR unknown command";  // also an empty line
inline constexpr std::string_view kLineTooLong = "ERR line too long";
inline constexpr std::string_view kNoTransfer = "ERR no transfer";  // MPURec/MPUDone/FPGAPage out of place
inline constexpr std::string_view kNoise = "* noise";                // --noise lines
}  // namespace text

// Transfer commands.
namespace cmd {
inline constexpr std::string_view kMpuFile = "MPUFileE";
inline constexpr std::string_view kMpuRec = "MPURec";
inline constexpr std::string_view kMpuDone = "MPUDone";
inline constexpr std::string_view kFpgaFile = "FPGAFile";
inline constexpr std::string_view kFpgaPage = "FPGAPage";
}  // namespace cmd

inline constexpr std::size_t kRecordChars = 70;       // characters of an S1 record after its count
inline constexpr std::uint8_t kRecordHeader0 = 0x46;  // 2 x 0x23, the count of a 70-character record
inline constexpr std::uint8_t kRecordHeader1 = 69;    // index of the last record character
inline constexpr std::size_t kMaxLine = 256;          // longest command line kept

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // A reply line (without CR LF) to the step of that kind; the plan says
  // whether it goes out twice and which extra lines go with it.
  virtual void reply(StepKind kind, std::string_view line, const Faults::Plan& plan) = 0;
  virtual void firmwareStarted() = 0;  // MPUFileE accepted: the image starts afresh
  virtual void recordAccepted(std::string_view chars) = 0;
  virtual void firmwareDone() = 0;  // MPUDone
  virtual void configStarted() = 0;  // FPGAFile accepted
  virtual void pageAccepted(std::string_view bytes) = 0;
  virtual void silenced() = 0;  // a --silent-from step was reached
  virtual void hangUp() = 0;    // a --hangup-at step was reached
  virtual void stopReading() = 0;  // a --stop-reading-at step was answered (or went silent)
  virtual void note(const std::string& what) = 0;  // diagnostic
};

class Device {
 public:
  Device(Faults& faults, DeviceEvents& events) : faults_(faults), events_(events) {}

  void feed(std::uint8_t byte);
  // False once the device went silent or hung up: it takes no more input.
  bool alive() const { return !dead_; }

 private:
  enum class State { Command, SkipLine, MpuHeader, MpuData, FpgaHeader, FpgaData };
  enum class Transfer { None, Firmware, Config };

  void command(const std::string& line);
  void finishHeader();
  void finishRecord();
  void finishPage();
  // Asks the fault plan about a step; false when the step must have no
  // effect (silent or hanging up). The plan also rules the answer() after it.
  bool proceed(StepKind kind, long unit);
  void answer(StepKind kind, std::string_view line);

  Faults& faults_;
  DeviceEvents& events_;
  bool dead_ = false;
  Faults::Plan plan_;  // of the step being answered
  State state_ = State::Command;
  Transfer transfer_ = Transfer::None;
  std::string line_;
  std::uint8_t header_[2] = {0, 0};
  int headerLen_ = 0;
  std::string data_;  // record characters or page bytes, then the sum byte
  std::size_t dataWant_ = 0;
  long records_ = 0;  // accepted in this firmware transfer
  long pages_ = 0;    // accepted in this configuration transfer
};

}  // namespace ktrsim
