// The command line end to end: what one Return puts on the wire, typed or pasted
// (Edit > Paste), on the real program (ktr-drive) against a simulated device (ktr-sim).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/e2e/e2e.h"

#ifdef KTR_SIM_PATH
#include "tests/sim/transcript.h"

namespace {

using ktrdrive::Escape;

// A simulated device that keeps a transcript of what it received.
class Device {
 public:
  Device()
      : transcript_(::testing::TempDir() + "ktr-command-line-" + std::to_string(getpid()) + "-" +
                    std::to_string(++count_)),
        sim_({"--transcript", transcript_}) {}
  ~Device() {
    sim_.Stop();
    std::remove(transcript_.c_str());
  }
  const std::string& Path() const { return sim_.Path(); }

  // What it received, once that is `expected` or after `seconds`: the program has
  // written it all when its script has ended, but the device may still be reading.
  std::string Received(const std::string& expected, double seconds = 10) {
    const auto deadline = e2e::Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::string received;
    for (;;) {
      try {
        received = ktrsim::transcriptBytes(ktrsim::readTranscript(transcript_), ktrsim::Direction::ToDevice);
      } catch (const std::runtime_error&) {  // a line half written
      }
      if (received == expected || e2e::Clock::now() >= deadline) return received;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static inline int count_ = 0;
  std::string transcript_;
  e2e::Sim sim_;
};

// Bytes as the dump shows them; a long text by its length, its start, its end and a
// hash of the whole.
std::string Shown(const std::string& bytes) {
  if (bytes.size() <= 80) return Escape(bytes);
  return std::to_string(bytes.size()) + " bytes: " + Escape(bytes.substr(0, 20)) + "..." +
         Escape(bytes.substr(bytes.size() - 20)) + " #" + std::to_string(std::hash<std::string>{}(bytes));
}

// A line longer than the 32,767 characters a text field takes by default.
std::string LongLine() {
  std::string line;
  for (int i = 0; i < 65536; ++i) line += static_cast<char>('0' + i % 10);
  return line;
}

// Each Return sends the field's one line and CR, as the field shows it: a line end
// that comes with a paste ends what is taken of it, a character that is no byte
// never enters the field, and no length is cut. After a send, text that comes in
// by a menu, a paste key, a drop or an input method starts the field afresh as a
// typed key does, and Return alone sends CR alone. `type` ends with Return.
TEST(CommandLine, EachReturnSendsTheOneLineTheFieldShows) {
  const std::string longLine = LongLine();
  struct Case {
    const char* what;
    std::string actions;
    std::string wire;   // all that reaches the device
    std::string shown;  // the field's text at the end
  } cases[] = {
      {"a paste of two lines", "paste ver?\\r#Boot\ntype\n", "ver?\r", "ver?"},
      {"a paste of lines ended by LF", "paste ver?\\n#Boot\\n\ntype\n", "ver?\r", "ver?"},
      {"a line pasted with its CR LF", "paste ID?\\r\\n\ntype\n", "ID?\r", "ID?"},
      {"a paste that starts with a line end", "paste \\r\\n#Boot\ntype\n", "\r", ""},
      {"a typed character above Latin-1", "type ID\xE2\x98\x83\n", "ID\r", "ID"},
      {"a typed euro sign", "type ver\xE2\x82\xAC\n", "ver\r", "ver"},
      {"a typed character beyond 16 bits", "type x\xF0\x9F\x98\x80y\n", "xy\r", "xy"},
      {"a pasted character above Latin-1", "paste ID\xE2\x98\x83\ntype\n", "ID\r", "ID"},
      {"a pasted character beyond 16 bits", "paste x\xF0\x9F\x98\x80y\ntype\n", "xy\r", "xy"},
      {"a typed Latin-1 character", "type \xC3\xA9\n", "\xE9\r", "\xE9"},
      {"a pasted Latin-1 character", "paste caf\xC3\xA9\ntype\n", "caf\xE9\r", "caf\xE9"},
      {"a pasted line of 65,536 characters", "paste " + longLine + "\ntype\n", longLine + "\r", longLine},
      {"a paste after a send", "type ver?\npaste ID?\ntype\n", "ver?\rID?\r", "ID?"},
      {"a paste of two lines after a send", "type ver?\npaste ID?\\n#Boot\ntype\n", "ver?\rID?\r", "ID?"},
      {"Shift+Insert after a send", "paste ID?\ntype\nkey Shift+Insert\nkey Return\n", "ID?\rID?\r", "ID?"},
      {"Ctrl+V after a send", "paste ID?\ntype\nkey Ctrl+V\nkey Return\n", "ID?\rID?\r", "ID?"},
      {"a typed key after a send", "type ver?\nkey Shift+I\ntype D?\n", "ver?\rID?\r", "ID?"},
      {"Return straight after a send", "type ver?\nkey Return\n", "ver?\r\r", ""},
      {"a drop after a send", "type ver?\ndrop ID?\ntype\n", "ver?\rID?\r", "ID?"},
      {"a drop of two lines after a send", "type ver?\ndrop ID?\\r\\n#Boot\ntype\n", "ver?\rID?\r", "ID?"},
      {"a letter typed after a drop after a send", "type ver?\ndrop I\ntype D?\n", "ver?\rID?\r", "ID?"},
      {"an input method's text after a send", "type ver?\ncompose ID?\ntype\n", "ver?\rID?\r", "ID?"},
      {"a letter typed after a composed one after a send", "type ver?\ncompose \xC3\xA9\ntype t\n",
       "ver?\r\xE9t\r", "\xE9t"},
      // The Edit menu's commands, by key or by item, after a send: Copy and Select All
      // leave the sent line for the next key to empty; an edit makes the field's text
      // the line that Return sends.
      {"Select All, Copy and Paste by key after a send", "type ver?\nkey Ctrl+A\nkey Ctrl+C\nkey Ctrl+V\nkey Return\n",
       "ver?\rver?\r", "ver?"},
      {"a part cut by Ctrl+X after a send", "type ver?\nmark 0 3\nkey Ctrl+X\nkey Return\n", "ver?\r?\r", "?"},
      {"a part cut by Shift+Delete after a send", "type ver?\nmark 3 1\nkey Shift+Delete\nkey Return\n",
       "ver?\rver\r", "ver"},
      {"a part cut by Edit > Cut after a send", "type ver?\nmark 0 3\nitem EditCut\nkey Return\n", "ver?\r?\r", "?"},
      {"a part deleted by Edit > Delete after a send", "type ver?\nmark 0 3\nitem EditClear\nkey Return\n",
       "ver?\r?\r", "?"},
      {"a cut undone by Ctrl+Z after a send", "type ver?\nmark 0 3\nitem EditCut\nkey Ctrl+Z\nkey Return\n",
       "ver?\rver?\r", "ver?"},
      {"a delete undone by Edit > Undo after a send",
       "type ver?\nmark 0 3\nitem EditClear\nitem EditUndo\nkey Return\n", "ver?\rver?\r", "ver?"},
      {"an undo redone by Ctrl+Shift+Z after a send",
       "type ver?\nmark 0 3\nkey Ctrl+X\nkey Ctrl+Z\nkey Ctrl+Shift+Z\nkey Return\n", "ver?\r?\r", "?"},
      // Undo and Redo by key straight after a send, with nothing before them that
      // ends the one-shot: they take back or redo the Backspace typed before the send.
      {"Ctrl+Z straight after a send", "key V\nkey E\nkey R\nkey X\nkey Backspace\nkey Return\nkey Ctrl+Z\nkey Return\n",
       "ver\rverx\r", "verx"},
      {"Ctrl+Shift+Z straight after a send",
       "key V\nkey E\nkey R\nkey X\nkey Backspace\nkey Ctrl+Z\nkey Return\nkey Ctrl+Shift+Z\nkey Return\n",
       "verx\rver\r", "ver"},
      // The Edit menu opened from the keyboard acts on the selection, as when clicked.
      {"a part cut by Alt+E, T after a send", "type ver?\nmark 0 3\nkeys Alt+E T\nkey Return\n", "ver?\r?\r", "?"},
      {"a part cut by Alt+E, Down, Return after a send", "type ver?\nmark 0 3\nkeys Alt+E Down Return\nkey Return\n",
       "ver?\r?\r", "?"},
      {"a part deleted by Alt+E, D after a send", "type ver?\nmark 0 3\nkeys Alt+E D\nkey Return\n", "ver?\r?\r",
       "?"},
      {"a part copied by Alt+E, C and pasted after a send", "type ver?\nmark 0 3\nkeys Alt+E C\nkey Ctrl+V\nkey Return\n",
       "ver?\rver\r", "ver"},
      {"Return after Alt+E, Escape, Escape after a send", "type ver?\nmark 0 3\nkeys Alt+E Escape Escape\nkey Return\n",
       "ver?\r\r", ""},
      {"Return after Copy after a send", "type ver?\nmark 0 3\nkey Ctrl+C\nkey Return\n", "ver?\r\r", ""},
      {"a typed key after Select All after a send", "type ver?\nkey Ctrl+A\nkey Shift+I\ntype D?\n",
       "ver?\rID?\r", "ID?"},
      {"Backspace and a typed line after a send", "type ver?\nkey Backspace\ntype ID?\n", "ver?\rID?\r", "ID?"},
      {"Ctrl+Insert and Ctrl+V after a send", "type ver?\nmark 0 3\nkey Ctrl+Insert\nkey Ctrl+V\nkey Return\n",
       "ver?\rver\r", "ver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device;
    const auto r = e2e::RunDrive("ports " + device.Path() + "\nwait Connected_Text True 10\n" + c.actions + "dump\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto row = e2e::ParseDump(r.out).Row("TxText");
    ASSERT_GT(row.size(), 2u) << r.out;
    EXPECT_EQ(Shown(device.Received(c.wire)), Shown(c.wire));
    EXPECT_EQ(Shown(ktrdrive::Unescape(row[2]).value_or("<bad escape>")), Shown(c.shown));
  }
}

}  // namespace
#endif
