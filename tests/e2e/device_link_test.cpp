// The device link end to end: the port list, reconnecting, the device commands
// and the reply area, the reply collector, a vanished device and the file buttons,
// on the real program (ktr-drive) against simulated devices (ktr-sim).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "tests/e2e/e2e.h"

#ifdef KTR_SIM_PATH
#include "tests/sim/transcript.h"

namespace {

using e2e::Dump;
using e2e::Lines;
using e2e::ParseDump;
using e2e::RunDrive;
using ktrdrive::Escape;

const std::string kVersion = "KTR-3600 Version 2.10\r\n";  // the simulator's answer to "ver?"
const std::string kId = "ID 3600-001234\r\n";              // to "ID?"

std::string TempPath(const std::string& name) {
  static int counter = 0;
  return ::testing::TempDir() + "ktr-link-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + name;
}

// A file that is removed when the test ends.
struct TempFile {
  std::string path;
  TempFile(const std::string& name, const std::string& bytes) : path(TempPath(name)) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// A simulated device that keeps a transcript of both directions.
class Device {
 public:
  // A linked device is reached through a link of its own, which goes when the device
  // goes: a terminal freed by it may be another test's at once, a link never is.
  explicit Device(std::vector<std::string> options = {}, bool linked = false)
      : transcript_(TempPath("transcript")),
        link_(linked ? TempPath("link") : ""),
        sim_(WithTranscript(std::move(options), transcript_, link_)) {}
  ~Device() {
    sim_.Stop();
    std::remove(transcript_.c_str());
  }
  const std::string& Path() const { return link_.empty() ? sim_.Path() : link_; }
  // What the device received and what it sent; both stop it first, so all is written.
  std::string Received() { return Bytes(ktrsim::Direction::ToDevice); }
  std::string Sent() { return Bytes(ktrsim::Direction::FromDevice); }
  // The bytes received so far, while it runs.
  std::string ReceivedSoFar() const {
    try {
      return ktrsim::transcriptBytes(ktrsim::readTranscript(transcript_), ktrsim::Direction::ToDevice);
    } catch (const std::runtime_error&) {
      return "";  // a line half written
    }
  }
  void Stop() { sim_.Stop(); }

 private:
  static std::vector<std::string> WithTranscript(std::vector<std::string> options, const std::string& file,
                                                 const std::string& link) {
    options.insert(options.end(), {"--transcript", file});
    if (!link.empty()) options.insert(options.end(), {"--link", link});
    return options;
  }
  std::string Bytes(ktrsim::Direction direction) {
    sim_.Stop();
    return ktrsim::transcriptBytes(ktrsim::readTranscript(transcript_), direction);
  }

  std::string transcript_, link_;
  e2e::Sim sim_;
};

// The action line that waits until NAME shows TEXT.
std::string Wait(const std::string& name, const std::string& text, int seconds = 5) {
  return "wait " + name + " " + Escape(text) + " " + std::to_string(seconds) + "\n";
}

// Every dump in an output, in order (each begins with the row of Serial1).
std::vector<Dump> DumpsOf(const std::string& out) {
  std::vector<std::string> texts;
  for (const auto& line : Lines(out)) {
    if (line.rfind("Serial1\t", 0) == 0) texts.emplace_back();
    if (!texts.empty()) texts.back() += line + "\n";
  }
  std::vector<Dump> dumps;
  for (const auto& text : texts) dumps.push_back(ParseDump(text));
  return dumps;
}

// The lines of an output that are no dump row: messages of the driver and the program.
std::vector<std::string> NotesOf(const std::string& out) {
  std::vector<std::string> notes;
  for (const auto& line : Lines(out))
    if (line.find('\t') == std::string::npos) notes.push_back(line);
  return notes;
}

// Fields of a dump row: the text column, a control's enabled flag, a port's open flag,
// a popup's rows and its selected row.
constexpr std::size_t kText = 2, kEnabled = 7, kOpen = 3, kRows = 9, kListIndex = 10;

std::string Field(const Dump& dump, const std::string& name, std::size_t field) {
  const auto row = dump.Row(name);
  return field < row.size() ? row[field] : "<no field " + std::to_string(field) + " of " + name + ">";
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ---------------------------------------------------------------- the port list

TEST(PortList, NoPortListsNoneSelectsNothingAndOpensNothing) {
  const auto r = RunDrive("ports\ndump\n", {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto dumps = DumpsOf(r.out);
  ASSERT_EQ(dumps.size(), 1u) << r.out;
  EXPECT_EQ(Field(dumps[0], "PortPopup", kRows), "none");
  EXPECT_EQ(Field(dumps[0], "PortPopup", kListIndex), "-1");
  EXPECT_EQ(Field(dumps[0], "Serial1", kOpen), "False");
  EXPECT_EQ(Field(dumps[0], "Connected_Text", kText), "No");
  EXPECT_EQ(NotesOf(r.out), std::vector<std::string>{});  // no message box
}

TEST(PortList, LastOfThreePortsOpensAtStartAndAChosenRowTakesOver) {
  Device d0, d1, d2;
  const std::string script = "ports " + d0.Path() + " " + d1.Path() + " " + d2.Path() + "\n" +
                             Wait("Connected_Text", "True") + "dump\n" +
                             "type ver?\n" + Wait("RxText", kVersion) +
                             "select 0\n" + Wait("Connected_Text", "True") + "dump\n" +
                             "type ID?\n" + Wait("RxText", kId);
  const auto r = RunDrive(script, {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto dumps = DumpsOf(r.out);
  ASSERT_EQ(dumps.size(), 2u) << r.out;
  const std::string rows = "0  " + d0.Path() + "\\r1  " + d1.Path() + "\\r2  " + d2.Path();
  struct Expected {
    const char* when;
    const Device& device;
    std::string row;
  } expected[] = {{"at start", d2, "2"}, {"after choosing row 0", d0, "0"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].when);
    EXPECT_EQ(Field(dumps[i], "PortPopup", kRows), rows);
    EXPECT_EQ(Field(dumps[i], "PortPopup", kListIndex), expected[i].row);
    EXPECT_EQ(Field(dumps[i], "PortPopup", kText), expected[i].row + "  " + expected[i].device.Path());
    EXPECT_EQ(Field(dumps[i], "Serial1", kText), expected[i].device.Path());
    EXPECT_EQ(Field(dumps[i], "Serial1", kOpen), "True");
  }
  // Each command reached the port open at the time, and no other.
  EXPECT_EQ(d2.Received(), "ver?\r");
  EXPECT_EQ(d0.Received(), "ID?\r");
  EXPECT_EQ(d1.Received(), "");
  EXPECT_EQ(NotesOf(r.out), std::vector<std::string>{});
}

// ---------------------------------------------------------------- reconnecting

TEST(Reconnect, ReopensTheSelectedPortAndShowsTheResult) {
  Device device;
  struct Case {
    const char* what;
    std::string ports;  // after "ports"
    std::string connected;
    std::vector<std::string> notes;
    std::string after;  // more actions once the label is checked
  } cases[] = {
      {"a working port", " " + device.Path(), "True", {}, "type ver?\n" + Wait("RxText", kVersion)},
      {"a port that cannot be opened", " /nonexistent/ktr-port", "False", {}, ""},
      {"no row selected", "", "No", {"msgbox: Error opening serial port. Invalid serial Port:-1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = RunDrive("ports" + c.ports + "\npress ConnectPB\n" + Wait("Connected_Text", c.connected) + c.after +
                                "dump\n",
                            {}, 30);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(NotesOf(r.out), c.notes);
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 1u) << r.out;
    EXPECT_EQ(Field(dumps[0], "Serial1", kOpen), c.connected == "True" ? "True" : "False");
  }
  EXPECT_EQ(device.Received(), "ver?\r");  // the command after the reconnect reached the device
}

// ---------------------------------------------------------------- commands and the reply area

TEST(DeviceCommands, EachSendsItsBytesAndCrAndShowsTheAnswer) {
  Device device;
  struct Step {
    std::string action;
    std::string sent;   // what reaches the device
    std::string shown;  // the answer in the reply area; empty: nothing is sent
  } steps[] = {
      {"press CancelPB", "", ""},  // disabled until "Begin KTR Update"
      {"press BootloaderPB", "#Boot\r", "Bootloader ready\r\n"},
      {"press VersionPB", "ver?\r", kVersion},
      {"press VersionPB1", "ID?\r", kId},
      {"press CancelPB", "User\r", "User mode\r\n"},
      {"press CancelPB", "", ""},  // disabled again
      {"type hello", "hello\r", "ERR unknown command\r\n"},
      {"type", "\r", "ERR unknown command\r\n"},  // Return again: the field is emptied, CR alone goes
      {"type v", "v\r", "ERR unknown command\r\n"},   // "v" after a send: the field is emptied first
  };
  std::string script = "ports " + device.Path() + "\n" + Wait("Connected_Text", "True");
  std::string sent, answers;
  for (const auto& s : steps) {
    script += s.action + "\n";
    if (!s.shown.empty()) script += Wait("RxText", s.shown);
    sent += s.sent;
    answers += s.shown;
  }
  const auto r = RunDrive(script + "dump\n", {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(NotesOf(r.out), (std::vector<std::string>{"press: CancelPB is disabled", "press: CancelPB is disabled"}));
  const auto dumps = DumpsOf(r.out);
  ASSERT_EQ(dumps.size(), 1u) << r.out;
  EXPECT_EQ(Field(dumps[0], "TxText", kText), "v");  // the sent line stays until the next key
  EXPECT_EQ(Field(dumps[0], "CancelPB", kEnabled), "False");
  EXPECT_EQ(Escape(device.Received()), Escape(sent));
  EXPECT_EQ(Escape(device.Sent()), Escape(answers));
}

// One arrival goes to the reply area; the rest of the answer, a byte at a time,
// goes to Window1.Reply and completes there. The bytes come far enough apart that
// a loaded machine still reads the first alone.
TEST(DeviceCommands, AnAnswerInPartsShowsItsFirstPartAndTheRestIsCollected) {
  Device device({"--split-delay-ms", "300"});
  const auto r = RunDrive("ports " + device.Path() + "\n" + Wait("Connected_Text", "True") + "type User\n" +
                              Wait("RxText", "U") + Wait("Window1.Reply", "ser mode\r\n", 10) +
                              Wait("Window1.GetEntireReply", "False", 1) + Wait("RxText", "U", 1),
                          {}, 30);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Escape(device.Sent()), Escape("User mode\r\n"));
}

// ---------------------------------------------------------------- a vanished device

TEST(DeviceHangsUp, ReplyAreaSaysVerifyConnectionConnectedSaysFalseAndAReopenFails) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool stopDevice;     // the test ends the simulator once "ID?" has reached it
    const char* reopen;  // the user's try to open the port again
  } cases[] = {
      {"hang-up instead of the answer to ID?", {"--hangup-at", "command:1"}, false, "select 0"},
      {"the simulator ends", {}, true, "press ConnectPB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(c.options, true);
    const std::string script = "ports " + device.Path() + "\n" + Wait("Connected_Text", "True") + "type ver?\n" +
                               Wait("RxText", kVersion) + "press VersionPB1\n" +
                               Wait("RxText", "Verify Connection", 10) + "dump\n" +
                               c.reopen + "\n" + Wait("Connected_Text", "False") + "press VersionPB\n" + "dump\n";
    auto drive = std::async(std::launch::async, [&] { return RunDrive(script, {}, 30); });
    if (c.stopDevice) {
      const auto deadline = e2e::Clock::now() + std::chrono::seconds(20);
      while (device.ReceivedSoFar() != "ver?\rID?\r" && e2e::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      device.Stop();
    }
    const auto r = drive.get();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 2u) << r.out;
    EXPECT_EQ(Field(dumps[0], "Serial1", kOpen), "False");          // the port is no longer watched
    EXPECT_EQ(Field(dumps[0], "Connected_Text", kText), "False");  // and the label says so
    // The same row chosen again, or the button, tried a fresh open of the vanished port;
    // a command to the closed port goes nowhere.
    EXPECT_EQ(Field(dumps[1], "RxText", kText), "");
    EXPECT_EQ(NotesOf(r.out), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------- the file buttons

// One S1 record (address 0, 32 bytes FF) and the S9 record.
const std::string kKtrFile = "S1230000" + std::string(64, 'F') + "FC\r\nS9030000FC\r\n";
const std::string kBinFile = "abc";

TEST(FileButtons, CancelForgetsTheChosenFileAndStartsNothing) {
  TempFile ktr("one-record.ktr", kKtrFile), bin("three.bin", kBinFile);
  struct Case {
    const char* button;
    const TempFile& file;
    const char* thread;
    const char* command;  // the transfer's first command
  } cases[] = {
      {"LoadCodePB", ktr, "SendMPUCode1", "MPUFileE\r"},
      {"ConfigPB", bin, "SendConfigFile1", "FPGAFile\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    Device device;
    const std::string press = std::string("press ") + c.button + "\n";
    const std::string script = "ports " + device.Path() + "\n" + Wait("Connected_Text", "True") +
                               "choose " + c.file.path + "\n" + press + Wait(c.thread, "False") +
                               Wait("Window1.f", c.file.path, 1) +
                               "cancel\n" + press + "dump\n" + Wait("Window1.f", "", 1) +
                               "type ver?\n" + Wait("RxText", kVersion);
    const auto r = RunDrive(script, {}, 30);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 1u) << r.out;
    EXPECT_EQ(Field(dumps[0], "SendMPUCode1", kText), "False");
    EXPECT_EQ(Field(dumps[0], "SendConfigFile1", kText), "False");
    const std::string received = device.Received();
    EXPECT_EQ(Count(received, c.command), 1) << Escape(received);  // the first transfer only
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received.substr(received.size() - 5), "ver?\r");  // the command came after it
  }
}

TEST(FileButtons, EachStartsOnlyItsOwnTransferAndBothRestUntilItEnds) {
  TempFile ktr("one-record.ktr", kKtrFile), bin("three.bin", kBinFile);
  const std::string missing = TempPath("missing.ktr");
  struct Case {
    const char* button;
    std::string file;
    const char* thread;
    const char* other;
    const char* sent;  // all that reaches the silent device
    const char* status;
  } cases[] = {
      {"LoadCodePB", ktr.path, "SendMPUCode1", "SendConfigFile1", "MPUFileE\r", ".ktr No Reply Error"},
      {"ConfigPB", bin.path, "SendConfigFile1", "SendMPUCode1", "FPGAFile\r", ".bin No Reply Error"},
      {"LoadCodePB", missing, "SendMPUCode1", "SendConfigFile1", "", "Error Opening .ktr File"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.file);
    Device device({"--silent-from", "erase", "--silent-from", "fpgafile"});
    const std::string script = "ports " + device.Path() + "\n" + Wait("Connected_Text", "True") + "timeouts 1 1\n" +
                               "choose " + c.file + "\n" + "press " + c.button + "\n" + "dump\n" +
                               "press LoadCodePB\npress ConfigPB\n" +  // both refused while it runs
                               Wait(c.thread, "False") + Wait("StatusText", c.status, 1) + "dump\n";
    const auto r = RunDrive(script, {}, 30);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(NotesOf(r.out),
              (std::vector<std::string>{"press: LoadCodePB is disabled", "press: ConfigPB is disabled"}));
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 2u) << r.out;
    EXPECT_EQ(Field(dumps[0], c.thread, kText), "True");
    EXPECT_EQ(Field(dumps[0], c.other, kText), "False");
    EXPECT_EQ(Field(dumps[1], c.other, kText), "False");
    for (const char* button : {"LoadCodePB", "ConfigPB"}) {
      EXPECT_EQ(Field(dumps[0], button, kEnabled), "False") << button << " while the transfer runs";
      EXPECT_EQ(Field(dumps[1], button, kEnabled), "True") << button << " after it ended";
    }
    EXPECT_EQ(Escape(device.Received()), Escape(c.sent));
  }
}

}  // namespace
#endif
