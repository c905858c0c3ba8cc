// Test harness for ktr-sim: starts the simulator and plays the program's side
// of the dialogue over the pseudo-terminal it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcript.h"

namespace simtest {

// A running ktr-sim. Every instance also gets a generous --idle-exit, so a
// broken test never leaves a simulator behind.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& path() const { return path_; }
  // The next line on its standard output ("" if none comes).
  std::string nextLine();
  bool running();
  // Sends the signal and returns the exit status (-1: killed, or no exit).
  int stop(int sig = SIGTERM);
  // Waits for the simulator to exit on its own.
  int wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buf_, path_;
};

// Runs ktr-sim to its end with its output discarded; returns the exit status.
int runSim(const std::vector<std::string>& args);

// The program's end of the link, in raw mode. Records the exchange as
// transcript runs, so a test can compare it with the simulator's transcript.
class Port {
 public:
  explicit Port(const std::string& path);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  void send(std::string_view bytes);
  // The next line through its LF (CR LF included); "" once the device side is
  // gone (hung up or exited).
  std::string line();
  // Everything that arrives until the device side is gone.
  std::string rest();
  // The bytes of the next single read, i.e. what arrived together (lines not
  // yet taken, if any, instead).
  std::string chunk();
  // Writes what the terminal takes right now, without waiting; returns how
  // much that was. Not recorded in exchange(): for a device that has stopped
  // reading, which never sees it.
  std::size_t offer(std::string_view bytes);
  // poll()'s revents for POLLOUT, without waiting.
  short writeEvents();

  const std::vector<ktrsim::TranscriptRun>& exchange() const { return exchange_; }
  std::string sent() const { return ktrsim::transcriptBytes(exchange_, ktrsim::Direction::ToDevice); }

 private:
  bool fill();
  void record(ktrsim::Direction dir, std::string_view bytes);
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;  // received, not yet taken from head_ on
  std::size_t head_ = 0;
  std::vector<ktrsim::TranscriptRun> exchange_;
};

inline const std::string kOk = "OK\r\n";
inline const std::string kRepeat = "RP OK\r\n";
inline const std::string kError = "ER OK\r\n";

std::uint8_t sumOf(std::string_view bytes);
// The 70 characters that follow "S1" and the count in a .ktr line.
std::string recordChars(std::string_view s1line);
// A well-formed 70-character record: address, 32 data bytes, checksum digits.
std::string makeRecord(unsigned address, std::uint8_t fill);

// Bytes followed by their sum modulo 256, as records and pages are sent.
std::string withSum(std::string_view bytes);
// A two-byte header.
std::string header(std::uint8_t first, std::uint8_t second);
inline const std::string kRecordHeader = "\x46\x45";  // 2 x 0x23, 69

// The program's firmware transfer: "OK" next, "RP OK" the same record again,
// "ER OK" stop; "MPUDone" after the last. Returns the replies to the records.
std::vector<std::string> sendFirmware(Port& port, const std::vector<std::string>& records);
// The program's configuration transfer; returns the replies to the pages.
std::vector<std::string> sendConfig(Port& port, std::string_view bytes);

std::string readFile(const std::string& path);
// Waits until the transcript shows `count` bytes received by the simulator.
void waitReceived(const std::string& transcript, std::size_t count);
// "key value" lines of a --stats file.
std::string statValue(const std::string& statsPath, const std::string& key);

// A fixture with a fresh scratch folder.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace simtest
