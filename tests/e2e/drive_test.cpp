// ktr-drive's own actions and output formats, on the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/e2e/e2e.h"

namespace {

using e2e::Lines;
using e2e::ParseDump;
using e2e::RunDrive;

// The window's members in creation order.
const std::vector<std::string> kMembers = {
    "Serial1", "PortPopup", "SerialPort_Label", "TxText", "RxText", "Connected_Text", "ConnectPB",
    "BaudRate_Label", "BaudPopup", "Connected_Label", "ConfigPB", "PageNumber_Label", "PageNumText",
    "Checksum_Label", "TypeCommand_Label", "Reply_Label", "ProgressBar1", "StatusText", "SendConfigFile1",
    "LoadCodePB", "SendMPUCode1", "BootloaderPB", "VersionPB", "RepeatPage_Label", "RepeatPageText",
    "ChecksumText", "Checksum_Label1", "Checksum_Label11", "VersionPB1", "Checksum_Label12", "Checksum_Label121",
    "Checksum_Label1211", "PageNumber_Label1", "PageNumber_Label11", "PageNumber_Label1111", "Checksum_Label122",
    "PageNumber_Label1112", "PageNumber_Label11121", "Line1", "PageNumber_Label111111", "KTR_Status", "Bin_Status",
    "CancelPB"};

// How many fields a row of each class has.
std::size_t FieldCount(const std::string& className) {
  // A row has nine fields in common: name, class, text, four geometry numbers and two True/False
  // flags. Popup menus and progress bars add two fields after those. Serial and the two sending
  // classes have short rows of their own, and any class not named here is taken to have nine.
  if (className == "PopupMenu" || className == "ProgressBar") return 11;
  if (className == "Serial") return 4;
  if (className == "SendConfigFile" || className == "SendMPUCode") return 3;
  return 9;
}

// The dump must list exactly the members of kMembers in that order, and each row's length must
// match what FieldCount gives for its class field.
TEST(Dump, ListsEveryMemberInCreationOrder) {
  const auto r = RunDrive("ports\ndump\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto dump = ParseDump(r.out);
  EXPECT_EQ(dump.Names(), kMembers);
  for (const auto& row : dump.rows) {
    // This makes sure row[1] exists before FieldCount reads it as the class name.
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(row.size(), FieldCount(row[1])) << row[0];
    // Only rows of nine fields or more have the two flags at fields 7 and 8, so the shorter Serial
    // and sending rows are skipped here.
    if (row.size() >= 9) {
      EXPECT_TRUE(row[7] == "True" || row[7] == "False") << row[0];
      EXPECT_TRUE(row[8] == "True" || row[8] == "False") << row[0];
    }
  }
}

TEST(Dump, RowsCarryTextGeometryStateAndExtras) {
  const auto r = RunDrive("ports\ndump\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto dump = ParseDump(r.out);
  // BaudPopup's items are joined by an escaped \r. Its last field, 3, is the zero-based row of
  // 115200 in that list, which matches its text field.
  const std::vector<std::vector<std::string>> expected = {
      {"Connected_Text", "Label", "No", "116", "241", "31", "20", "True", "True"},
      {"Checksum_Label12", "Label", "1. ", "405", "133", "19", "20", "True", "True"},  // trailing blank kept
      {"CancelPB", "PushButton", "Cancel", "634", "130", "80", "20", "False", "True"},
      {"TxText", "TextField", "", "30", "363", "315", "25", "True", "True"},
      {"BaudPopup", "PopupMenu", "115200", "5", "4", "100", "20", "False", "False",
       "9600\\r19200\\r38400\\r115200\\r230400", "3"},
      {"ProgressBar1", "ProgressBar", "", "405", "67", "318", "20", "True", "True", "0", "100"},
      {"Serial1", "Serial", "", "False"},
      {"SendMPUCode1", "SendMPUCode", "False"},
      {"SendConfigFile1", "SendConfigFile", "False"},
  };
  // Each row is compared whole, so a missing or extra field fails. A member absent from the dump
  // also fails, because Row returns an empty vector for it.
  for (const auto& row : expected) EXPECT_EQ(dump.Row(row[0]), row);
}

TEST(Dump, PortsWithNoPathLeaveTheListAtNone) {
  const auto r = RunDrive("ports\ndump\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With no port paths, the popup's list field (field 9 of its 11) reads "none".
  const auto row = ParseDump(r.out).Row("PortPopup");
  // This checks the row length first, so row[9] is never read past the end.
  ASSERT_EQ(row.size(), 11u);
  EXPECT_EQ(row[9], "none");
}

TEST(Drive, ArgumentsAreActionLinesAsOnStandardInput) {
  // The empty script closes the driver's stdin at once, so the actions come from the argument list
  // only, and stdout must match the piped run byte for byte.
  const auto fromArgs = RunDrive("", {"ports", "dump"});
  const auto fromInput = RunDrive("ports\ndump\n");
  EXPECT_EQ(fromArgs.status, 0);
  EXPECT_EQ(fromArgs.out, fromInput.out);
}

TEST(Menu, ListsTheTreeIndentedByDepth) {
  const auto r = RunDrive("menu\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each line holds the name, caption, shortcut and enabled flag, separated by tabs, indented by
  // two spaces per level. An item with no shortcut leaves two tabs side by side.
  const std::vector<std::string> expected = {
      "FileMenu\t&File\t\tTrue",
      "  FileQuit\t&Quit\tCmd+Q\tTrue",
      "EditMenu\t&Edit\t\tTrue",
      "  EditUndo\t&Undo\tCmd+Z\tTrue",
      "  UntitledMenu1\t-\t\tTrue",
      "  EditCut\tCu&t\tCmd+X\tTrue",
      "  EditCopy\t&Copy\tCmd+C\tTrue",
      "  EditPaste\t&Paste\tCmd+V\tTrue",
      "  EditClear\t&Delete\t\tTrue",
      "  UntitledMenu0\t-\t\tTrue",
      "  EditSelectAll\tSelect &All\tCmd+A\tTrue",
      "  AppleAbout\t&About KTR-3600 Programmer\t\tTrue",
  };
  EXPECT_EQ(Lines(r.out), expected);
}

TEST(Screenshot, SavesAPngOfTheWindow) {
  // The process id in the name keeps parallel runs apart, and the remove clears a stale file that
  // could otherwise pass the checks.
  const std::string file = ::testing::TempDir() + "ktr-drive-shot-" + std::to_string(getpid()) + ".png";
  std::remove(file.c_str());
  const auto r = RunDrive("screenshot " + file + "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is removed before the assertions, so a failing check does not leave it behind.
  std::remove(file.c_str());
  // 24 bytes is enough for the 8-byte signature, the 4-byte chunk length, the "IHDR" type, and the
  // width and height read below.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // This reads four bytes as a big-endian number. For example, bytes 00 00 02 EE give 750.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_GE(be32(16), 750u);  // the content area, and a menu bar above it
  EXPECT_GE(be32(20), 503u);
}

// Scripts that end well, and what they print.
TEST(Drive, ScriptsEndWithTheProgramsStatus) {
  struct Case {
    const char* script;
    const char* out;
  } cases[] = {
      {"quit\n", ""},
      {"", ""},                            // the driver quits after the script
      {"quit\ndump\n", ""},                // nothing runs after quit
      {"press CancelPB\n", "press: CancelPB is disabled\n"},
      {"ports\nwait Connected_Text No 5\n", ""},
      {"wait Checksum_Label12 1.\\x20 5\n", ""},  // escapes in the text, a trailing blank
      {"wait PageNumText  5\n", ""},             // an empty text
      {"idle 0.05\n", ""},
      {"cancel\nchoose /nonexistent file.ktr\n", ""},  // answers nobody asks for
      {"type caf\xC3\xA9 \xE2\x98\x83\n", ""},           // UTF-8, any character
      {"paste ver?\\r\\n\xE2\x98\x83\npaste\n", ""},     // escapes, and an empty clipboard
      {"key Shift+Insert\nkey Ctrl+V\nkey A\nkey Return\n", ""},  // keys of Qt's portable text
      {"drop ver?\\r\\n\xE2\x98\x83\ncompose caf\xC3\xA9\\t\n", ""},  // UTF-8 and escapes, as paste
      {"type ver?\nmark 1 3\nmark 0 0\nitem EditCut\nitem EditSelectAll\n", ""},
      {"item FileQuit\ndump\n", ""},  // nothing runs after quit
      {"type ver?\nmark 0 3\nkeys Alt+E Down Escape Escape\nkeys Alt+F Q\ndump\n", ""},  // File > Quit by its keys
      {"keys Alt+F Q\ndump\n", ""},  // the keys find the window in front, whatever focused it before
      {"# a comment\n\n   \nquit\n", ""},
  };
  // Each script must end with status 0 and print exactly its expected output, including the empty
  // output in most cases.
  for (const auto& c : cases) {
    const auto r = RunDrive(c.script);
    EXPECT_EQ(r.status, 0) << c.script << r.err;
    EXPECT_EQ(r.out, c.out) << c.script;
  }
}

TEST(Drive, FailedWaitPrintsTheDumpAndEndsWithStatusOne) {
  // The script's own dump comes after the failing wait, so its absence shows that the script
  // stopped there.
  const auto r = RunDrive("ports\nwait Connected_Text Yes 0.2\ndump\n");
  EXPECT_EQ(r.status, 1) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  // The message gives the script line, the member's current text, the timeout in seconds and the
  // wanted text.
  EXPECT_EQ(lines[0], "wait failed: line 2: Connected_Text shows \"No\" after 0.2 s, not \"Yes\"");
  EXPECT_EQ(ParseDump(r.out).Names(), kMembers);  // one dump: the script's own dump does not run
}

TEST(Drive, ScriptErrorsNameTheLineAndEndWithStatusTwo) {
  struct Case {
    const char* script;
    // The bad input appears escaped, so a raw byte E9 (the type case) and the written escape \xE9
    // (the paste case) print the same message. For the mark case, TxText holds the 4 characters of
    // "ver?", and start 2 plus count 3 would need 5.
    const char* last;  // the last line printed
  } cases[] = {
      {"jump\n", "line 1: unknown action 'jump'"},
      {"# note\n\nidle soon\n", "line 3: bad number 'soon'"},
      {"select -1\n", "line 1: bad number '-1'"},
      {"wait Connected_Text No\n", "line 1: bad number 'No'"},
      {"wait Connected_Text \\q 1\n", "line 1: bad escape in '\\q'"},
      {"paste ver?\\q\n", "line 1: bad escape in 'ver?\\q'"},
      {"paste caf\\xE9\n", "line 1: not UTF-8: 'caf\\xE9'"},
      {"type caf\xE9\n", "line 1: not UTF-8: 'caf\\xE9'"},
      {"drop caf\\xE9\n", "line 1: not UTF-8: 'caf\\xE9'"},
      {"compose ID\\q\n", "line 1: bad escape in 'ID\\q'"},
      {"key Shift+Foo\n", "line 1: bad key 'Shift+Foo'"},
      {"key Ctrl+K,Ctrl+C\n", "line 1: bad key 'Ctrl+K,Ctrl+C'"},
      {"key Shift Insert\n", "line 1: key needs one key, as in Shift+Insert"},
      {"keys\n", "line 1: keys needs one key or more, as in Alt+E T"},
      {"keys Alt+E Foo\n", "line 1: bad key 'Foo'"},
      {"mark 1\n", "line 1: mark needs START COUNT"},
      {"mark 0 -1\n", "line 1: bad number '-1'"},
      {"type ver?\nmark 2 3\n", "line 2: TxText holds 4 characters, not 5"},
      {"item\n", "line 1: item needs a menu item name"},
      {"item EditRedo\n", "line 1: no menu item EditRedo"},
      {"dump extra\n", "line 1: dump takes no argument"},
      {"choose\n", "line 1: choose needs a path"},
      {"idle 1\nports /dev/null\n", "line 2: ports must come before every other action"},
      {"press CancelPB\npress NoSuchMember\n", "line 2: no member NoSuchMember"},
      {"press Connected_Text\n", "line 1: Connected_Text is a Label, not a PushButton"},
      {"ports\nselect 1\n", "line 2: PortPopup has no row 1"},
  };
  // Every case must end with status 2, and its last printed line must be the error. An empty
  // output is compared as an empty string.
  for (const auto& c : cases) {
    const auto r = RunDrive(c.script);
    EXPECT_EQ(r.status, 2) << c.script << r.err;
    const auto lines = Lines(r.out);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last) << c.script;
  }
}

#ifdef KTR_SIM_PATH
TEST(Harness, SimulatorGivesItsTerminalAndStopsOnTerm) {
  // The idle-exit option is passed with 60, and the printed path must name a character device.
  // Stop then sends SIGTERM and expects the simulator to exit with status 0.
  e2e::Sim sim({"--idle-exit", "60"});
  struct stat st {};
  ASSERT_EQ(stat(sim.Path().c_str(), &st), 0) << sim.Path();
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(sim.Stop(), 0);
}
#endif

}  // namespace
