// The link side of the simulator: the pseudo-terminal, the poll loop, pacing
// and delays of the replies, hang-ups and restarts, and the output files.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "faults.h"

namespace ktrsim {

using Nanos = std::int64_t;  // CLOCK_MONOTONIC, in nanoseconds

struct Options {
  std::string records, config, transcript, stats, link;
  bool exitAfterDone = false;
  std::optional<double> idleExitSeconds;
  std::optional<long> restartAfterMs;
  std::optional<long> splitDelayMs;
  long noise = 0;
  long eraseDelayMs = 0;
  long replyDelayMs = 0;  // every reply, after the erase delay
  long baud = 0;  // 0: no pacing
  Faults faults;
};

// An output file written through a small buffer that is flushed once per
// turn of the loop, so a reader sees everything up to the last turn.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();
  bool open(const std::string& path);
  explicit operator bool() const { return fd_ >= 0; }
  void append(std::string_view bytes);
  void flush();
  void restart();  // empties the file

 private:
  int fd_ = -1;
  std::string buf_;
  bool failed_ = false;
};

class Simulator : private DeviceEvents {
 public:
  explicit Simulator(Options options);
  ~Simulator() override;
  // Runs until a signal, --exit-after-done or --idle-exit; returns the exit status.
  int run();

 private:
  struct Chunk {  // received bytes not yet fed to the device
    std::string bytes;
    std::size_t pos = 0;
    Nanos arrival = 0;
  };
  struct Out {  // something to send, or a hang-up or exit to carry out in turn
    enum class Kind { Bytes, HangUp, Exit } kind = Kind::Bytes;
    std::string bytes;
    std::size_t pos = 0;
    Nanos ready = 0;  // not sent before this
  };

  // DeviceEvents
  void reply(StepKind kind, std::string_view line, const Faults::Plan& plan) override;
  void firmwareStarted() override;
  void recordAccepted(std::string_view chars) override;
  void firmwareDone() override;
  void configStarted() override;
  void pageAccepted(std::string_view bytes) override;
  void silenced() override;
  void hangUp() override;
  void stopReading() override;
  void note(const std::string& what) override;

  bool openPty();
  void closePty();
  void updateLink();
  void removeLink();
  void announcePath();
  void receive(Nanos now);
  void feedDevice();
  void queueLateLines(Nanos upTo);
  void queueAction(Out::Kind kind);
  void send(Nanos now);
  void doHangUp(Nanos now);
  void restart();
  void wait();
  void log(Nanos t, std::string_view dir, std::string_view bytes);
  void flushFiles();
  void writeStats(Nanos end);

  Options opt_;
  Nanos byteTime_ = 0;  // wire time of one byte, 0 without --baud
  Nanos split_ = 0;     // gap between reply bytes with --split-delay-ms
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::unique_ptr<Device> device_;
  std::deque<Chunk> in_;
  std::size_t inBacklog_ = 0;
  std::deque<Out> out_;
  std::size_t outBacklog_ = 0;
  // --line-after lines with a delay, by due time (equal times in the order
  // given); each joins out_ when it is due, so later replies are not held back.
  std::multimap<Nanos, std::string> late_;
  Nanos rxClock_ = 0;  // when the last received byte was through on the wire
  Nanos txClock_ = 0;  // when the last sent byte was through on the wire
  Nanos stepTime_ = 0;  // when the byte being fed to the device was through
  bool txBlocked_ = false;
  bool readingStopped_ = false;  // --stop-reading-at: the slave's output is stopped (TCOOFF)
  bool exit_ = false;
  std::optional<Nanos> restartAt_;
  OutFile records_, config_, transcript_;

  Nanos start_ = 0, lastTraffic_ = 0;
  std::optional<Nanos> firstTraffic_;
  long recordsAccepted_ = 0, pagesAccepted_ = 0, repeats_ = 0, errors_ = 0, hangUps_ = 0;
  long long bytesIn_ = 0, bytesOut_ = 0;
};

}  // namespace ktrsim
