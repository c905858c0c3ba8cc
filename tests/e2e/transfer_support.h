#pragma once
// Shared by the transfer tests: files to send, the bytes a whole transfer puts on
// the wire, and one run of the program against the simulated device (ktr-sim,
// so only where KTR_SIM_PATH is set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/sim/transcript.h"

namespace xfer {

using ktrsim::Direction;
using Runs = std::vector<ktrsim::TranscriptRun>;

inline std::string Line(const std::string& text) { return text + "\r\n"; }  // a device reply
inline const std::string kOK = Line("OK");
inline const std::string kVersionCommand = "ver?\r";
inline const std::string kVersionAnswer = Line("KTR-3600 Version 2.10");

// ---------------------------------------------------------------- files

// A path of its own in the test's temporary folder.
inline std::string TempPath(const std::string& name) {
  static int serial = 0;
  return ::testing::TempDir() + "ktr-transfer-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + name;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file in the temporary folder, removed with the object.
struct TempFile {
  std::string path;
  TempFile(const std::string& name, const std::string& bytes) : path(TempPath(name)) { WriteFile(path, bytes); }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// `size` bytes that take every value, line ends and zeros included, in no simple pattern.
inline std::string BinBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

inline std::uint8_t SumOf(const std::string& bytes) {
  unsigned sum = 0;
  for (const unsigned char c : bytes) sum += c;
  return static_cast<std::uint8_t>(sum);
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A well-formed S-record line: type, count, 16-bit address, data, its own checksum.
inline std::string SRecord(char type, unsigned address, const std::string& data) {
  std::string body;
  body += static_cast<char>(data.size() + 3);
  body += static_cast<char>(address >> 8);
  body += static_cast<char>(address & 0xFF);
  body += data;
  return std::string("S") + type + Hex(body) + Hex(std::string(1, static_cast<char>(~SumOf(body))));
}

// An S1 record of count 23: 32 data bytes, made from `seed`.
inline std::string S1(unsigned address, int seed) {
  std::string data;
  for (int i = 0; i < 32; ++i) data += static_cast<char>(seed * 37 + i * 11);
  return SRecord('1', address, data);
}

inline const std::string kS0 = SRecord('0', 0, "HDR");
inline const std::string kS9 = SRecord('9', 0, "");

// The lines, each followed by `lineEnd`.
inline std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + lineEnd;
  return text;
}

// ---------------------------------------------------------------- the wire

// One step of a transfer: what the program sends, then the device's reply ("": none awaited).
struct Step {
  std::string send, reply;
};
using Wire = std::vector<Step>;

// How the device answers records or pages, counted from 0: some asked for again,
// one rejected with "ER OK" (records only).
struct Answers {
  std::map<std::size_t, int> repeats;  // index -> how many "RP OK" before its "OK"
  std::optional<std::size_t> rejected;
};
inline Answers Repeating(std::map<std::size_t, int> repeats) { return {std::move(repeats), std::nullopt}; }
inline Answers Rejecting(std::size_t record) { return {{}, record}; }

// The 70 characters of each S1 record of a well-formed .ktr file, in order, up to
// its first S9 record: line ends are skipped, "S" in either case begins a record,
// an S0 record is skipped by its count.
inline std::vector<std::string> KtrRecords(const std::string& file) {
  std::vector<std::string> records;
  std::size_t at = 0;
  for (;;) {
    while (at < file.size() && (file[at] == '\r' || file[at] == '\n')) ++at;
    if (at + 2 > file.size() || (file[at] != 'S' && file[at] != 's')) throw std::runtime_error("not a .ktr file");
    const char type = file[at + 1];
    if (type == '9') return records;
    const std::size_t count = std::stoul(file.substr(at + 2, 2), nullptr, 16);
    at += 4;
    if (type == '0') {
      at += 2 * count;
    } else if (type == '1') {
      records.push_back(file.substr(at, 70));
      at += 70;
    } else {
      throw std::runtime_error("not a .ktr file");
    }
  }
}

// What the device keeps of a .ktr file: its record texts, one a line.
inline std::string RecordsOf(const std::string& file) {
  std::string lines;
  for (const auto& record : KtrRecords(file)) lines += record + "\n";
  return lines;
}

// A whole firmware transfer: the erase, per record its announce, header and record
// with its sum, then "MPUDone" (none after a rejected record).
inline Wire KtrWire(const std::string& file, const Answers& answers = {}) {
  Wire wire{{"MPUFileE\r", kOK}};
  const auto records = KtrRecords(file);
  for (std::size_t n = 0; n < records.size(); ++n) {
    const int times = answers.repeats.count(n) ? answers.repeats.at(n) : 0;
    for (int k = 0; k <= times; ++k) {
      const std::string reply = k < times ? Line("RP OK") : answers.rejected == n ? Line("ER OK") : kOK;
      wire.push_back({"MPURec\r", kOK});
      wire.push_back({"\x46\x45", kOK});
      wire.push_back({records[n] + static_cast<char>(SumOf(records[n])), reply});
    }
    if (answers.rejected == n) return wire;
  }
  wire.push_back({"MPUDone\r", ""});
  return wire;
}

// A whole configuration transfer: "FPGAFile", then per page of up to 256 bytes its
// announce, header (page number modulo 256, last index) and data with its sum.
inline Wire BinWire(const std::string& bytes, const Answers& answers = {}) {
  Wire wire{{"FPGAFile\r", kOK}};
  for (std::size_t p = 0; p * 256 < bytes.size(); ++p) {
    const std::string page = bytes.substr(p * 256, 256);
    const int times = answers.repeats.count(p) ? answers.repeats.at(p) : 0;
    for (int k = 0; k <= times; ++k) {
      wire.push_back({"FPGAPage\r", kOK});
      wire.push_back({{static_cast<char>(p & 0xFF), static_cast<char>(page.size() - 1)}, kOK});
      wire.push_back({page + static_cast<char>(SumOf(page)), k < times ? Line("RP OK") : kOK});
    }
  }
  return wire;
}

// The wire up to step `n` of it: the steps before whole, then step n's bytes, unanswered.
inline Wire UpTo(Wire wire, std::size_t n) {
  wire.resize(n + 1);
  wire.back().reply.clear();
  return wire;
}

inline Wire operator+(Wire a, const Wire& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The wire as the transcript shows it: runs of one direction merged.
inline Runs AsRuns(const Wire& wire) {
  Runs runs;
  auto add = [&runs](Direction dir, const std::string& bytes) {
    if (bytes.empty()) return;
    if (!runs.empty() && runs.back().dir == dir)
      runs.back().bytes += bytes;
    else
      runs.push_back({dir, bytes});
  };
  for (const auto& step : wire) {
    add(Direction::ToDevice, step.send);
    add(Direction::FromDevice, step.reply);
  }
  return runs;
}

// Runs printed for a failure message: direction and escaped bytes, long runs cut.
inline std::string Describe(const Runs& runs) {
  std::string text;
  for (const auto& run : runs) {
    std::string bytes = ktrdrive::Escape(run.bytes);
    if (bytes.size() > 120) bytes = bytes.substr(0, 120) + "... (" + std::to_string(run.bytes.size()) + " bytes)";
    text += (run.dir == Direction::ToDevice ? "< " : "> ") + bytes + "\n";
  }
  return text;
}

// ---------------------------------------------------------------- a run against the device

// What the window shows at the end of a script.
struct Window {
  e2e::Dump dump;
  std::string Text(const std::string& name) const {
    const auto row = dump.Row(name);
    if (row.size() < 3) return "<no member " + name + ">";
    return ktrdrive::Unescape(row[2]).value_or(row[2]);
  }
  bool Enabled(const std::string& name) const {
    const auto row = dump.Row(name);
    return row.size() >= 8 && row[7] == "True";
  }
  std::string Bar() const {  // "value/maximum"
    const auto row = dump.Row("ProgressBar1");
    return row.size() == 11 ? row[9] + "/" + row[10] : "<no bar>";
  }
};

struct Result {
  e2e::DriveResult drive;
  Window window;         // after the script
  Runs transcript;       // everything both ways, without the closing version command
  std::string records;   // the record texts the device accepted, one a line
  std::string config;    // the configuration bytes the device accepted
  std::string ToDevice() const { return ktrsim::transcriptBytes(transcript, Direction::ToDevice); }
};

// The script lines that send a file and wait until the transfer has ended with
// `status` in the status line.
inline std::string SendFile(const std::string& path, bool firmware, const std::string& status,
                            double seconds = 20) {
  const std::string thread = firmware ? "SendMPUCode1" : "SendConfigFile1";
  return "choose " + path + "\npress " + (firmware ? "LoadCodePB" : "ConfigPB") + "\nwait StatusText " + status +
         " " + std::to_string(seconds) + "\nwait " + thread + " False 5\n";
}

// The simulated device with its output files, and the program run against it by a script.
class Rig {
 public:
  explicit Rig(std::vector<std::string> options = {})
      : transcript_(TempPath(".transcript")), records_(TempPath(".records")), config_(TempPath(".config")) {
    options.insert(options.end(), {"--transcript", transcript_, "--records", records_, "--config", config_,
                                   "--idle-exit", "60"});  // never outlives a test that was killed
    sim_ = std::make_unique<e2e::Sim>(options);
  }
  ~Rig() {
    sim_.reset();
    for (const auto& path : {transcript_, records_, config_}) std::remove(path.c_str());
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  const std::string& Path() const { return sim_->Path(); }
  // The ports the program is given (the first line of the script) instead of the
  // simulator's terminal alone: its --link, or more devices. The last is opened.
  void Ports(std::string paths) { ports_ = std::move(paths); }
  // The simulator's outputs, to be read while it runs.
  const std::string& TranscriptFile() const { return transcript_; }
  const std::string& RecordsFile() const { return records_; }
  const std::string& ConfigFile() const { return config_; }

  // Connects, runs `script`, dumps the window and sends "ver?" as a marker: once the
  // device has heard it, it has heard everything the program sent before it. When
  // the device still answers, the script also waits for its answer in the reply
  // area. Call once per rig.
  // `beside`, when given, runs in the test while the script runs, e.g. to change a
  // file at a point of the transfer.
  Result Run(const std::string& script, bool deviceAnswers = true, const std::function<void()>& beside = {}) {
    Result r;
    e2e::Drive drive("ports " + (ports_.empty() ? sim_->Path() : ports_) + "\nwait Connected_Text True 5\n" + script +
                         "dump\npress VersionPB\n" +
                         (deviceAnswers ? "wait RxText " + ktrdrive::Escape(kVersionAnswer) + " 5\n" : ""),
                     {}, 60);
    if (beside) beside();
    r.drive = drive.Finish();
    r.window.dump = LastDump(r.drive.out);
    // A script that failed never sent the marker: its transcript is taken as it stands.
    const bool marked = r.drive.status == 0 && WaitForMarker(deviceAnswers);
    sim_->Stop();
    r.transcript = ktrsim::readTranscript(transcript_);
    if (marked)
      StripMarker(r.transcript, deviceAnswers);
    else if (r.drive.status == 0)
      ADD_FAILURE() << "the device never heard the closing version command:\n" << Describe(r.transcript);
    r.records = ReadFile(records_);
    r.config = ReadFile(config_);
    return r;
  }

 private:
  static e2e::Dump LastDump(const std::string& out) {
    const std::size_t at = out.rfind("Serial1\t");
    return e2e::ParseDump(at == std::string::npos ? "" : out.substr(at));
  }

  // The run that ends with the marker, when nothing but the device's answer follows
  // it (the whole answer, when it is awaited).
  static std::optional<std::size_t> MarkerRun(const Runs& runs, bool deviceAnswers) {
    if (runs.empty()) return std::nullopt;
    std::size_t n = runs.size() - 1;
    if (runs[n].dir == Direction::FromDevice) {
      if ((deviceAnswers && runs[n].bytes != kVersionAnswer) || n == 0) return std::nullopt;
      --n;
    } else if (deviceAnswers) {
      return std::nullopt;
    }
    const std::string& sent = runs[n].bytes;
    if (sent.size() < kVersionCommand.size() ||
        sent.compare(sent.size() - kVersionCommand.size(), kVersionCommand.size(), kVersionCommand) != 0)
      return std::nullopt;
    return n;
  }

  bool WaitForMarker(bool deviceAnswers) const {
    const auto deadline = e2e::Clock::now() + std::chrono::seconds(5);
    for (;;) {
      try {
        if (MarkerRun(ktrsim::readTranscript(transcript_), deviceAnswers)) return true;
      } catch (const std::runtime_error&) {  // a line being written
      }
      if (e2e::Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Cuts the marker and what follows it.
  static void StripMarker(Runs& runs, bool deviceAnswers) {
    const auto n = MarkerRun(runs, deviceAnswers);
    if (!n) return;
    runs.resize(*n + 1);
    auto& last = runs.back().bytes;
    last.resize(last.size() - kVersionCommand.size());
    if (last.empty()) runs.pop_back();
  }

  std::string transcript_, records_, config_;
  std::string ports_;
  std::unique_ptr<e2e::Sim> sim_;
};

// ---------------------------------------------------------------- both kinds of transfer

// What rests while a transfer runs: the file buttons, the command line and the
// command buttons (anything they sent would be spliced into the transfer).
inline const char* const kRestDuringTransfer[] = {"LoadCodePB", "ConfigPB",  "TxText",
                                                  "BootloaderPB", "VersionPB", "VersionPB1"};

// A .ktr file of `records` S1 records between an S0 and an S9 record.
inline std::string KtrFile(int records) {
  std::vector<std::string> lines{kS0};
  for (int n = 0; n < records; ++n) lines.push_back(S1(static_cast<unsigned>(n) * 0x20 & 0xFFFF, n));
  lines.push_back(kS9);
  return JoinLines(lines);
}

// What differs between the firmware and the configuration transfer.
struct Kind {
  const char* name;
  bool firmware;
  const char *ext, *button, *thread;
  std::string done, noReply, changed, cannotOpen;
  std::string sample;  // eight records or pages

  Wire WireOf(const std::string& file, const Answers& answers = {}) const {
    return firmware ? KtrWire(file, answers) : BinWire(file, answers);
  }
  // What the device keeps of a file, and what it kept in a run.
  std::string Kept(const std::string& file) const { return firmware ? RecordsOf(file) : file; }
  std::string Kept(const Result& r) const { return firmware ? r.records : r.config; }
  std::string Send(const std::string& path, const std::string& status) const {
    return SendFile(path, firmware, status);
  }
  std::string Choose(const std::string& path) const { return "choose " + path + "\npress " + button + "\n"; }
  std::string Ended(const std::string& status, int seconds = 5) const {
    return "wait StatusText " + status + " " + std::to_string(seconds) + "\nwait " + thread + " False 5\n";
  }
};

inline const Kind kFirmwareKind{"firmware", true, ".ktr", "LoadCodePB", "SendMPUCode1", ".ktr File Load Done",
                     ".ktr No Reply Error", ".ktr File Changed Error", "Error Opening .ktr File", KtrFile(8)};
inline const Kind kConfigKind{"configuration", false, ".bin", "ConfigPB", "SendConfigFile1", ".bin File Load Done",
                   ".bin No Reply Error", ".bin File Changed Error", "Error Opening .bin File", BinBytes(8 * 256 - 48)};

// The steps of a wire: 0 the erase, then per record or page n its announce 3n + 1,
// its header 3n + 2 and its data 3n + 3.
constexpr std::size_t Announce(std::size_t n) { return 3 * n + 1; }

inline std::string ToDevice(const Wire& wire) { return ktrsim::transcriptBytes(AsRuns(wire), Direction::ToDevice); }

// The window at each dump of a script's output, in order (a dump begins with Serial1).
inline std::vector<Window> DumpsOf(const std::string& out) {
  std::vector<Window> dumps;
  for (std::size_t at = out.rfind("Serial1\t", 0) == 0 ? 0 : out.find("\nSerial1\t"); at != std::string::npos;) {
    if (out[at] == '\n') ++at;
    const std::size_t next = out.find("\nSerial1\t", at);
    dumps.push_back({e2e::ParseDump(out.substr(at, next == std::string::npos ? std::string::npos : next - at))});
    at = next;
  }
  return dumps;
}

inline std::size_t DumpCount(const std::string& out) { return DumpsOf(out).size(); }

// The controls that rest while a transfer runs are usable again: the file buttons,
// the command line and the command buttons.
inline void ExpectControlsBack(const Window& w) {
  for (const char* name : kRestDuringTransfer) EXPECT_TRUE(w.Enabled(name)) << name;
}

// Sends the kind's sample file to a device with these faults, until the transfer
// stops with its no-reply error. The time-outs are long: a transfer that stops must
// stop by what the device said, not because a wait ran out of time. Stopped within a
// record or page, the device may take the closing command for part of it, so its
// answer is not waited for.
inline Result SendUntilStopped(const Kind& kind, const std::vector<std::string>& options) {
  TempFile file(kind.ext, kind.sample);
  Rig rig(options);
  return rig.Run("timeouts 60 60\n" + kind.Choose(file.path) + kind.Ended(kind.noReply, 10), false);
}

// The transfer stopped with its error: no "Done" anywhere, the bar reset, the
// controls back.
inline void ExpectStopped(const Result& r, const Kind& kind) {
  EXPECT_EQ(r.window.Text("StatusText"), kind.noReply);
  EXPECT_NE(r.window.Text(kind.firmware ? "KTR_Status" : "Bin_Status"), kind.done);
  EXPECT_EQ(r.window.Bar().substr(0, 2), "0/");
  ExpectControlsBack(r.window);
}

// Sends the kind's sample file to a device with these faults that asks for `answers`
// and says `before` ahead of its reply at step `step` of the wire: the transfer stops
// at that step, sending nothing after it.
inline void ExpectStopsAt(const Kind& kind, const std::vector<std::string>& options, const Answers& answers,
                          std::size_t step, const std::string& before) {
  const auto r = SendUntilStopped(kind, options);
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  Wire wire = kind.WireOf(kind.sample, answers);
  wire[step].reply = before + wire[step].reply;
  wire.resize(step + 1);
  EXPECT_EQ(r.transcript, AsRuns(wire)) << Describe(r.transcript);
  ExpectStopped(r, kind);
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace xfer
