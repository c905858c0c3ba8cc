// ktr-sim's faults, delays, pacing, hang-ups and ways of ending.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "sim_harness.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// The exact version line the simulator sends in reply to "ver?", with its CR LF, so tests compare
// whole reply lines.
const std::string kVersion = "KTR-3600 Version 2.10\r\n";
const std::string kId = "ID 3600-001234\r\n";

// Three records; tests that count accepted records compare the records file with the first N of
// these, in order.
const std::vector<std::string> kRecords = {makeRecord(0x00, 0x11), makeRecord(0x20, 0x22), makeRecord(0x40, 0x33)};

// Builds the expected --records file: the first `count` lines, each ended by "\n". count 1 gives
// the first record and "\n"; count 0 gives "". count must not exceed lines.size().
std::string joinLines(const std::vector<std::string>& lines, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += lines[i] + "\n";
  return all;
}

// Returns `size` deterministic, non-repeating bytes: byte i is the low 8 bits of i*31 + i/256. For
// example, i=1 gives 31, and i=256 gives 7937, which keeps the low byte 1. Different pages of a
// config therefore differ, and a page stored twice or out of order shows in the file.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 256);
  return bytes;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The error_code overload returns an empty path instead of throwing, so a missing link compares
// unequal to the terminal path and the test fails cleanly.
std::string linkTarget(const std::string& link) {
  std::error_code ec;
  return std::filesystem::read_symlink(link, ec).string();
}

// One exchange of a script: bytes to send and the reply line expected, or ""
// where the device must not answer.
struct Exchange {
  std::string send;
  std::string reply;
};

// Sends each exchange in turn. It reads one line only when a reply is expected, so an unwanted
// answer is left unread and shows up in a later line() or in port.rest(). An exchange with an
// empty send only reads, which scripts use for a second line of the same reply. The trace shows up
// to 12 bytes of what was sent.
void play(Port& port, const std::vector<Exchange>& script) {
  for (const auto& x : script) {
    port.send(x.send);
    if (!x.reply.empty()) {
      EXPECT_EQ(port.line(), x.reply) << testing::PrintToString(x.send.substr(0, 12));
    }
  }
}

// Like play(), but each reply must come in one read, as one write sends it.
void playReads(Port& port, const std::vector<Exchange>& script) {
  // chunk() takes what one read returns, so a reply split across writes, or a late line glued to
  // it, fails the comparison.
  for (const auto& x : script) {
    port.send(x.send);
    if (!x.reply.empty()) {
      EXPECT_EQ(port.chunk(), x.reply) << testing::PrintToString(x.send.substr(0, 12));
    }
  }
}

// The reply to any line that is not a known command; "bogus" in kEveryStep gets it as command:1.
const std::string kUnknown = "ERR unknown command\r\n";
// Five bytes, sent as both pages of kEveryStep, so the config file must end up as kPage twice.
const std::string kPage = pattern(5);

// A step of every kind, in order; the comments name them.
const std::vector<Exchange> kEveryStep = {
    {"ver?\r", kVersion},             // 0 command:0
    {"bogus\r", kUnknown},            // 1 command:1
    {"MPUFileE\r", kOk},              // 2 erase
    {"MPURec\r", kOk},                // 3 mpurec:0
    {kRecordHeader, kOk},             // 4 mpuheader:0
    {withSum(kRecords[0]), kOk},      // 5 mpudata:0
    {"MPURec\r", kOk},                // 6 mpurec:1
    {kRecordHeader, kOk},             // 7 mpuheader:1
    {withSum(kRecords[1]), kOk},      // 8 mpudata:1
    {"FPGAFile\r", kOk},              // 9 fpgafile
    {"FPGAPage\r", kOk},              // 10 fpgapage:0
    {header(0, 4), kOk},              // 11 fpgaheader:0
    {withSum(kPage), kOk},            // 12 fpgadata:0
    {"FPGAPage\r", kOk},              // 13 fpgapage:1
    {header(1, 4), kOk},              // 14 fpgaheader:1
    {withSum(kPage), kOk},            // 15 fpgadata:1
};

// A command, an erase and two full records. The silent and hang-up cases copy it and cut or blank
// its tail.
const std::vector<Exchange> kCommandsThenTwoRecords = {
    {"ver?\r", kVersion},
    {"MPUFileE\r", kOk},
    {"MPURec\r", kOk},
    {kRecordHeader, kOk},
    {withSum(kRecords[0]), kOk},
    {"MPURec\r", kOk},
    {kRecordHeader, kOk},
    {withSum(kRecords[1]), kOk},
};

// Each case is traced here. "--rp-record 1": record 0 gets OK; record 1 gets RP OK, is sent again
// and gets OK; record 2 gets OK. That is 4 replies and 3 accepted. "--er-record 1": record 1 gets
// ER OK and the transfer ends with 1 record accepted. With both 2, the expected replies show
// record 2 getting RP OK first and then ER OK on resending.
TEST_F(SimTest, RecordRepeatsAndErrorsOnRequest) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> replies;  // to the records, in order
    std::size_t accepted;
  };
  const Case cases[] = {
      {{"--rp-record", "1"}, {kOk, kRepeat, kOk, kOk}, 3},
      {{"--rp-record", "1x3"}, {kOk, kRepeat, kRepeat, kRepeat, kOk, kOk}, 3},
      {{"--rp-record", "0x2", "--rp-record", "2"}, {kRepeat, kRepeat, kOk, kOk, kRepeat, kOk}, 3},
      {{"--er-record", "1"}, {kOk, kError}, 1},
      {{"--er-record", "2", "--rp-record", "2"}, {kOk, kOk, kRepeat, kError}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    // Output options are appended after the fault options, so every case writes the same files.
    args.insert(args.end(), {"--records", file("records"), "--stats", file("stats")});
    SimProcess sim(args);
    Port port(sim.path());
    EXPECT_EQ(sendFirmware(port, kRecords), c.replies);
    EXPECT_EQ(sim.stop(), 0);
    // Only accepted records reach the file, so it holds exactly the first `accepted` records.
    EXPECT_EQ(readFile(file("records")), joinLines(kRecords, c.accepted));
    // How often a reply occurs in the expected list, as text, to compare with the stats counters;
    // "RP OK" sent three times must read "3".
    auto count = [&](const std::string& r) { return std::to_string(std::count(c.replies.begin(), c.replies.end(), r)); };
    EXPECT_EQ(statValue(file("stats"), "records_accepted"), std::to_string(c.accepted));
    EXPECT_EQ(statValue(file("stats"), "repeats_requested"), count(kRepeat));
    EXPECT_EQ(statValue(file("stats"), "errors_reported"), count(kError));
  }
}

// "1x2" puts ER OK on record 1 of the first two transfers, because numbering restarts at 0 in each
// transfer. The third transfer is clean because the repeats are used up. The file holds three
// records because each erase starts it afresh rather than appending.
TEST_F(SimTest, ErrorRepeatsSpanTransfersAndEachEraseStartsTheRecordsAfresh) {
  SimProcess sim({"--er-record", "1x2", "--records", file("records")});
  Port port(sim.path());
  EXPECT_EQ(sendFirmware(port, kRecords), (std::vector{kOk, kError}));
  EXPECT_EQ(sendFirmware(port, kRecords), (std::vector{kOk, kError}));
  EXPECT_EQ(sendFirmware(port, kRecords), (std::vector{kOk, kOk, kOk}));
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(readFile(file("records")), joinLines(kRecords, 3));
}

// Pages are 256 bytes here, as the pages_accepted check shows: 1 byte is one page, and 600 bytes
// are three (256, 256, 88). "1x2" gives OK, RP, RP, OK, OK. In the last case page 0 gets RP three
// times, then page 2 gets RP once. The config file must still equal the bytes, so a repeated page
// is stored once.
TEST_F(SimTest, PageRepeatsOnRequestStoreThePageOnce) {
  struct Case {
    std::vector<std::string> args;
    std::size_t size;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {{"--rp-page", "0"}, 1, {kRepeat, kOk}},
      {{"--rp-page", "1x2"}, 600, {kOk, kRepeat, kRepeat, kOk, kOk}},
      {{"--rp-page", "2", "--rp-page", "0x3"}, 600, {kRepeat, kRepeat, kRepeat, kOk, kOk, kRepeat, kOk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--config", file("config"), "--stats", file("stats")});
    SimProcess sim(args);
    Port port(sim.path());
    const std::string bytes = pattern(c.size);
    EXPECT_EQ(sendConfig(port, bytes), c.replies);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(file("config")), bytes);
    // (size + 255) / 256 rounds up: 600 gives 855 / 256 = 3, and 1 gives 1.
    EXPECT_EQ(statValue(file("stats"), "pages_accepted"), std::to_string((c.size + 255) / 256));
  }
}

// In every case the step named and everything after it is read but unanswered. "command:1" is
// "ID?", because MPUFileE counts as an erase and not as a command. A kind without N is its first
// occurrence, so "fpgaheader" is page 0's header.
TEST_F(SimTest, SilentFromAStepHearsEverythingAndAnswersNothing) {
  const std::string page = pattern(5);
  struct Case {
    const char* step;
    std::vector<Exchange> script;
  };
  const Case cases[] = {
      {"erase", {{"ver?\r", kVersion}, {"MPUFileE\r", ""}, {"ver?\r", ""}}},
      {"command:1", {{"ver?\r", kVersion}, {"MPUFileE\r", kOk}, {"ID?\r", ""}, {"ver?\r", ""}}},
      {"mpudata:1", [] {
         auto s = kCommandsThenTwoRecords;
         // The second record's data gets no reply, nor does the MPURec sent after it.
         s.back().reply = "";
         s.push_back({"MPURec\r", ""});
         return s;
       }()},
      {"fpgaheader", {{"FPGAFile\r", kOk}, {"FPGAPage\r", kOk}, {header(0, 4), ""}, {withSum(page), ""}}},
      {"fpgapage:1",
       {{"FPGAFile\r", kOk}, {"FPGAPage\r", kOk}, {header(0, 4), kOk}, {withSum(page), kOk}, {"FPGAPage\r", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    SimProcess sim({"--silent-from", c.step, "--transcript", file("transcript")});
    Port port(sim.path());
    play(port, c.script);
    // Once the simulator has read everything, any answer would be in the
    // transcript already: there must be none.
    waitReceived(file("transcript"), port.sent().size());
    EXPECT_EQ(sim.stop(), 0);
    // Nothing left unread proves that no delayed answer slipped out after the script.
    EXPECT_EQ(port.rest(), "");
    // The transcript must match byte for byte what the port sent and received.
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
  }
}

TEST_F(SimTest, HangUpAtAStepClosesTheTerminalAndWaits) {
  struct Case {
    const char* step;
    std::vector<Exchange> script;
  };
  const Case cases[] = {
      {"erase", {{"ver?\r", kVersion}, {"MPUFileE\r", ""}}},
      {"command:1", {{"ver?\r", kVersion}, {"ID?\r", ""}}},
      {"mpuheader:1", [] {
         auto s = kCommandsThenTwoRecords;
         // The second record's data is dropped and its header's reply blanked. After the hang-up
         // nothing more can be sent.
         s.resize(s.size() - 1);
         s.back().reply = "";
         return s;
       }()},
      {"fpgadata", {{"FPGAFile\r", kOk}, {"FPGAPage\r", kOk}, {header(0, 0), kOk}, {withSum("A"), ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    SimProcess sim({"--hangup-at", c.step, "--link", file("ktr"), "--stats", file("stats")});
    // The link exists before any exchange and points at the terminal just opened.
    EXPECT_EQ(linkTarget(file("ktr")), sim.path());
    Port port(sim.path());
    play(port, c.script);
    EXPECT_EQ(port.rest(), "") << "the terminal closes without an answer";
    // Without --restart-after-ms the process stays alive after closing the terminal, until stop()
    // signals it.
    EXPECT_TRUE(sim.running()) << "without --restart-after-ms it waits for a signal";
    EXPECT_EQ(sim.stop(), 0);
    // The counter records the single hang-up.
    EXPECT_EQ(statValue(file("stats"), "hangups"), "1");
    EXPECT_FALSE(std::filesystem::is_symlink(file("ktr"))) << "the link goes at exit";
  }
}

TEST_F(SimTest, HangUpWithRestartComesBackThroughTheLinkAsAFreshDevice) {
  SimProcess sim({"--hangup-at", "mpudata:1", "--restart-after-ms", "20", "--link", file("ktr"), "--records",
                  file("records"), "--stats", file("stats")});
  ASSERT_EQ(linkTarget(file("ktr")), sim.path());
  // Held open across the restart, as a program that has not noticed yet would.
  Port old(file("ktr"));
  // The second record's data is met by the hang-up; the empty entry stands for the missing reply.
  EXPECT_EQ(sendFirmware(old, kRecords), (std::vector<std::string>{kOk, ""}));
  EXPECT_EQ(old.rest(), "");
  // After the restart delay the simulator prints the new terminal's path on its own line of
  // standard output.
  const std::string fresh = sim.nextLine();
  ASSERT_NE(fresh, "");
  EXPECT_NE(fresh, sim.path()) << "a new terminal";
  EXPECT_EQ(linkTarget(file("ktr")), fresh);
  // The records file is truncated only by an erase, so record 0 from before the hang-up remains.
  EXPECT_EQ(readFile(file("records")), joinLines(kRecords, 1)) << "a power cycle keeps the image";

  Port port(file("ktr"));
  port.send("MPURec\r");
  // The restarted device holds no open transfer, so MPURec without a preceding MPUFileE is
  // refused.
  EXPECT_EQ(port.line(), "ERR no transfer\r\n") << "the transfer did not survive the power cycle";
  // The hang-up entry has fired, so the new device answers all three records.
  EXPECT_EQ(sendFirmware(port, kRecords), std::vector<std::string>(3, kOk)) << "the hang-up happens once";
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(readFile(file("records")), joinLines(kRecords, 3));
  EXPECT_EQ(statValue(file("stats"), "hangups"), "1");
}

// Worked cases follow. "command" without N doubles the reply to "ver?" (exchange 0).
// "fpgafile=x@5@0" takes the delay from the last '@', giving text "x@5" at 0 ms in the same write.
// In "mail@" and "a@b" no digits follow the '@', so the text stays whole. Both copies of a doubled
// RP OK or ER OK count as sent, but an extra line saying "RP OK" or "ER OK" counts nothing.
TEST_F(SimTest, ExtraRepliesAndLinesGoOutWithTheReplyInOneWrite) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::size_t, std::string>> changed;  // exchange of kEveryStep, all it gets
    int repeats = 0, errors = 0;                                // "RP OK", "ER OK" counted as sent
    bool noise = false;
  };
  const Case cases[] = {
      {{"--extra-reply", "command"}, {{0, kVersion + kVersion}}},
      {{"--extra-reply", "command:1", "--extra-reply", "mpudata:1"}, {{1, kUnknown + kUnknown}, {8, kOk + kOk}}},
      {{"--extra-reply", "erase"}, {{2, kOk + kOk}}},
      {{"--extra-reply", "mpurec:1"}, {{6, kOk + kOk}}},
      {{"--extra-reply", "mpuheader"}, {{4, kOk + kOk}}},
      {{"--extra-reply", "mpudata", "--er-record", "0"}, {{5, kError + kError}}, 0, 2},
      {{"--extra-reply", "mpudata:1", "--rp-record", "1"}, {{8, kRepeat + kRepeat}}, 2},
      {{"--extra-reply", "fpgafile"}, {{9, kOk + kOk}}},
      {{"--extra-reply", "fpgapage:1"}, {{13, kOk + kOk}}},
      {{"--extra-reply", "fpgaheader"}, {{11, kOk + kOk}}},
      {{"--extra-reply", "fpgadata:1", "--rp-page", "1"}, {{15, kRepeat + kRepeat}}, 2},
      {{"--extra-reply", "fpgadata", "--noise", "1"}, {{12, kOk + kOk}}, 0, 0, true},
      // Extra lines are the device's own words, not answers: never counted.
      {{"--line-before", "command=Hello"}, {{0, "Hello\r\n" + kVersion}}},
      {{"--line-before", "erase=OK"}, {{2, kOk + kOk}}},
      {{"--line-before", "mpurec:1="}, {{6, "\r\n" + kOk}}},             // an empty line
      {{"--line-before", "mpuheader=a=b@1"}, {{4, "a=b@1\r\n" + kOk}}},  // all after the first '='
      {{"--rp-record", "1", "--line-before", "mpudata:1=OK"}, {{8, kOk + kRepeat}}, 1},
      {{"--er-record", "0", "--line-after", "mpudata=ER OK"}, {{5, kError + kError}}, 0, 1},
      {{"--line-before", "fpgadata:1=* busy", "--line-after", "fpgadata:1=RP OK"},
       {{15, "* busy\r\n" + kOk + kRepeat}}},
      {{"--line-after", "command:1=late"}, {{1, kUnknown + "late\r\n"}}},
      {{"--line-after", "fpgafile=x@5@0"}, {{9, kOk + "x@5\r\n"}}},
      {{"--line-after", "fpgapage=mail@", "--line-after", "fpgaheader=a@b"},
       {{10, kOk + "mail@\r\n"}, {11, kOk + "a@b\r\n"}}},
      {{"--extra-reply", "command", "--line-after", "command=A1", "--line-before", "command=B1", "--line-before",
        "command=B2", "--line-after", "command=A2@0", "--noise", "1"},
       {{0, "B1\r\nB2\r\n" + kVersion + kVersion + "A1\r\nA2\r\n"}}, 0, 0, true},
      // The lines ride on the reply: none without it, not even a late one.
      {{"--no-reply", "mpurec", "--line-before", "mpurec=B", "--line-after", "mpurec=A", "--line-after",
        "mpurec=L@1"},
       {{3, ""}}},
      {{"--silent-from", "fpgadata:1", "--line-before", "fpgadata:1=B", "--line-after", "fpgadata:1=A"}, {{15, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--transcript", file("transcript"), "--stats", file("stats")});
    SimProcess sim(args);
    Port port(sim.path());
    auto script = kEveryStep;
    // A changed exchange gets exactly the given wire bytes in place of its usual reply.
    for (const auto& [at, reply] : c.changed) script[at].reply = reply;
    if (c.noise)
      for (auto& x : script) x.reply = "* noise\r\n" + x.reply;
    playReads(port, script);
    waitReceived(file("transcript"), port.sent().size());
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(port.rest(), "") << "nothing more than the lines with the reply";
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
    const auto lines = ktrsim::readTranscriptLines(file("transcript"));
    for (const auto& [at, reply] : c.changed) {
      // An unanswered step has no write to look for.
      if (reply.empty()) continue;
      const std::string& wire = script[at].reply;
      // The whole reply, with its extra lines, must appear as exactly one transcript line, that
      // is, one write.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.bytes == wire; }), 1)
          << "one write: " << testing::PrintToString(wire);
    }
    EXPECT_EQ(statValue(file("stats"), "repeats_requested"), std::to_string(c.repeats));
    EXPECT_EQ(statValue(file("stats"), "errors_reported"), std::to_string(c.errors));
    // bytes_sent counts everything the device wrote, doubled replies and extra lines included.
    EXPECT_EQ(statValue(file("stats"), "bytes_sent"),
              std::to_string(ktrsim::transcriptBytes(port.exchange(), ktrsim::Direction::FromDevice).size()));
  }

  // Paced, the doubled line follows the first as part of the same reply.
  SimProcess sim({"--baud", "38400", "--extra-reply", "command"});
  Port port(sim.path());
  play(port, {{"ver?\r", kVersion}, {"", kVersion}, {"ID?\r", kId}});
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(port.rest(), "");
}

// The first case sends LATE 300 ms after the "ver?" reply, behind the erase and record replies. In
// the second, NOW has no delay and rides with the reply to "bogus". FAST, due 250 ms after the
// second command, comes before SLOW, due 500 ms after the first. In the split case, with
// --split-delay-ms 0, the before-line B is read as a line of its own, then the version.
TEST_F(SimTest, LateLinesComeAfterTheStepsAnsweredMeanwhile) {
  // The delays leave the steps in between ample time to be answered first.
  struct Case {
    std::vector<std::string> args;
    std::vector<Exchange> script;
    std::vector<std::string> late;  // the lines that follow the script, in order
    bool paced = false;             // replies may come in pieces
  };
  const Case cases[] = {
      {{"--line-after", "command=LATE@300"},
       {{"ver?\r", kVersion}, {"MPUFileE\r", kOk}, {"MPURec\r", kOk}, {kRecordHeader, kOk}},
       {"LATE\r\n"}},
      // By due time, not by step or order given; one at 0 ms stays with its reply.
      {{"--line-after", "command:0=SLOW@500", "--line-after", "command:1=FAST@250", "--line-after", "command:1=NOW"},
       {{"ver?\r", kVersion}, {"bogus\r", kUnknown + "NOW\r\n"}, {"ID?\r", kId}},
       {"FAST\r\n", "SLOW\r\n"}},
      {{"--line-after", "erase=E@300", "--erase-delay-ms", "20"},
       {{"MPUFileE\r", kOk}, {"MPURec\r", kOk}, {kRecordHeader, kOk}},
       {"E\r\n"}},
      {{"--baud", "9600", "--line-after", "command=LATE@300"}, {{"ver?\r", kVersion}, {"ID?\r", kId}}, {"LATE\r\n"}, true},
      {{"--split-delay-ms", "0", "--line-before", "command=B", "--line-after", "command=LATE@300"},
       {{"ver?\r", "B\r\n"}, {"", kVersion}, {"ID?\r", kId}},
       {"LATE\r\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--transcript", file("transcript")});
    SimProcess sim(args);
    Port port(sim.path());
    // Paced or split replies may come in several reads, so lines are read instead of chunks.
    if (c.paced)
      play(port, c.script);
    else
      playReads(port, c.script);  // each reply alone: the late line is not with it
    // The late lines arrive only after every scripted reply, in the order listed.
    for (const auto& line : c.late) EXPECT_EQ(port.line(), line);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(port.rest(), "");
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
  }
}

// The script reaches the end only if the unanswered steps still took effect. For example, after an
// unanswered "mpurec" the header is still accepted, and after an unanswered "mpudata" the record
// still counts.
TEST_F(SimTest, NoReplyLeavesOneStepUnansweredAndItStillTakesEffect) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> unanswered;  // exchanges of kEveryStep
  };
  const Case cases[] = {
      {{"--no-reply", "command"}, {0}},  // ignores "ver?", takes a transfer after
      {{"--no-reply", "command:1", "--no-reply", "erase"}, {1, 2}},
      {{"--no-reply", "mpurec"}, {3}},  // still waits for the header
      {{"--no-reply", "mpuheader:1"}, {7}},
      {{"--no-reply", "mpudata"}, {5}},  // the record is still accepted
      {{"--no-reply", "fpgafile"}, {9}},
      {{"--no-reply", "fpgapage:1"}, {13}},
      {{"--no-reply", "fpgaheader"}, {11}},
      {{"--no-reply", "fpgadata:1", "--no-reply", "mpudata:1"}, {8, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--records", file("records"), "--config", file("config"), "--transcript",
                             file("transcript")});
    SimProcess sim(args);
    Port port(sim.path());
    auto script = kEveryStep;
    // Blanking a reply means play() sends the step without reading anything for it.
    for (std::size_t at : c.unanswered) script[at].reply = "";
    // A late or extra answer would take the place of this one.
    script.push_back({"ID?\r", kId});
    play(port, script);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(port.rest(), "");
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
    // Both records and both pages are stored whichever step went unanswered.
    EXPECT_EQ(readFile(file("records")), joinLines(kRecords, 2));
    EXPECT_EQ(readFile(file("config")), kPage + kPage);
  }
}

TEST_F(SimTest, StopReadingAnswersTheStepThenTheProgramCannotWrite) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Exchange> script;  // the last is the step
  };
  // The prefix of kEveryStep up to and including exchange `last`; through(3) covers "ver?" through
  // the first MPURec.
  auto through = [](std::size_t last) { return std::vector(kEveryStep.begin(), kEveryStep.begin() + last + 1); };
  const Case cases[] = {
      {{"--stop-reading-at", "command:1"}, through(1)},
      {{"--stop-reading-at", "mpurec"}, through(3)},
      {{"--stop-reading-at", "mpudata:1", "--baud", "9600"}, through(8)},
      {{"--stop-reading-at", "fpgaheader:1"}, through(14)},
      {{"--stop-reading-at", "erase", "--extra-reply", "erase"}, {{"MPUFileE\r", kOk}, {"", kOk}}},
  };
  std::string commands;
  while (commands.size() < 64 * 1024) commands += "ver?\r";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--transcript", file("transcript"), "--stats", file("stats"), "--idle-exit", "0.3"});
    SimProcess sim(args);
    Port port(sim.path());
    play(port, c.script);
    // The reply to the step is in, so the terminal stopped taking input before it.
    EXPECT_EQ(port.writeEvents(), 0) << "no room to write, and no hang-up either";
    // offer() returns how many of the bytes the terminal accepted. Fewer than 4096 shows that the
    // writes stalled.
    const std::size_t taken = port.offer(commands);
    EXPECT_LT(taken, 4096u);
    RecordProperty("bytes_taken_after_stop", static_cast<int>(taken));
    // Stopping reading does not end the process or close the terminal.
    EXPECT_TRUE(sim.running());
    // --idle-exit 0.3 still counts quiet time, so the process exits 0 on its own.
    EXPECT_EQ(sim.wait(), 0) << "--idle-exit ends it all the same";
    EXPECT_EQ(port.rest(), "") << "no answer to anything written after";
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange()) << "only what it read";
    // The received count equals what the port reports as sent, and matches the transcript.
    EXPECT_EQ(statValue(file("stats"), "bytes_received"), std::to_string(port.sent().size()));
  }
}

TEST_F(SimTest, SplitRepliesComeOneBytePerWrite) {
  SimProcess sim({"--split-delay-ms", "2", "--transcript", file("transcript")});
  Port port(sim.path());
  auto t0 = Clock::now();
  port.send("ver?\r");
  EXPECT_EQ(port.line(), kVersion);
  // A reply of n bytes goes out in n writes with n-1 gaps of 2 ms. The 23-byte version line
  // therefore takes at least 22 × 0.002 = 0.044 s.
  EXPECT_GE(secondsSince(t0), (kVersion.size() - 1) * 0.002);
  play(port, {{"MPUFileE\r", kOk}, {"MPURec\r", kOk}});
  EXPECT_EQ(sim.stop(), 0);
  for (const auto& line : ktrsim::readTranscriptLines(file("transcript"))) {
    if (line.dir == ktrsim::Direction::FromDevice) {
      // Each device write logged in the transcript is a single byte.
      EXPECT_EQ(line.bytes.size(), 1u);
    }
  }
  EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
}

TEST_F(SimTest, NoiseLinesPrecedeEveryReply) {
  SimProcess sim({"--noise", "2"});
  Port port(sim.path());
  for (const auto& x : kCommandsThenTwoRecords) {
    SCOPED_TRACE(testing::PrintToString(x.send.substr(0, 12)));
    port.send(x.send);
    // Two noise lines, as set by --noise 2, come before every reply, record replies included.
    EXPECT_EQ(port.line(), "* noise\r\n");
    EXPECT_EQ(port.line(), "* noise\r\n");
    EXPECT_EQ(port.line(), x.reply);
  }
  port.send("MPUDone\r");  // no reply, so no noise either
  EXPECT_EQ(sim.stop(), 0);
  // Nothing follows MPUDone, confirming that an unanswered line gets no noise.
  EXPECT_EQ(port.rest(), "");
}

// The erase delay applies to both MPUFileE and FPGAFile, so each reply takes at least 100 ms.
TEST_F(SimTest, EraseDelayHoldsBackTheFileReplies) {
  SimProcess sim({"--erase-delay-ms", "100"});
  Port port(sim.path());
  for (const char* command : {"MPUFileE\r", "FPGAFile\r"}) {
    auto t0 = Clock::now();
    port.send(command);
    EXPECT_EQ(port.line(), kOk);
    EXPECT_GE(secondsSince(t0), 0.1) << command;
  }
  // Commands other than the two file commands are still answered after the erase delays.
  play(port, {{"ver?\r", kVersion}, {"FPGAPage\r", kOk}});
  EXPECT_EQ(sim.stop(), 0);
}

// A slow device: each reply comes its delay after its own step, also while the reply
// to an earlier step is still to come, and the replies keep their order.
TEST_F(SimTest, ReplyDelayHoldsBackEveryReplyFromItsOwnStep) {
  SimProcess sim({"--reply-delay-ms", "150"});
  Port port(sim.path());
  auto t0 = Clock::now();
  // Both commands are sent back to back. Each reply is timed from its own step, so the second is
  // not delayed a further 150 ms behind the first.
  port.send("ver?\r");
  port.send("ID?\r");
  EXPECT_EQ(port.line(), kVersion);
  EXPECT_GE(secondsSince(t0), 0.15);
  EXPECT_EQ(port.line(), kId);
  t0 = Clock::now();
  play(port, {{"MPUFileE\r", kOk}, {"MPURec\r", kOk}});
  // play() waits for each reply before sending the next step, so two steps take at least 2 × 150
  // ms.
  EXPECT_GE(secondsSince(t0), 0.3);
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimTest, BaudPacingTakesAtLeastTheWireTime) {
  constexpr long kBaud = 19200;
  SimProcess sim({"--baud", std::to_string(kBaud), "--stats", file("stats")});
  Port port(sim.path());
  auto t0 = Clock::now();
  play(port, kCommandsThenTwoRecords);
  double elapsed = secondsSince(t0);
  EXPECT_EQ(sim.stop(), 0);
  const auto& x = port.exchange();
  const std::size_t in = ktrsim::transcriptBytes(x, ktrsim::Direction::ToDevice).size();
  const std::size_t out = ktrsim::transcriptBytes(x, ktrsim::Direction::FromDevice).size();
  // Ten bits per byte in both directions. For example, 192 bytes at 19200 bit/s give 0.1 s.
  const double wire = (in + out) * 10.0 / kBaud;
  EXPECT_GE(elapsed, wire);
  EXPECT_EQ(statValue(file("stats"), "bytes_received"), std::to_string(in));
  EXPECT_EQ(statValue(file("stats"), "bytes_sent"), std::to_string(out));
  // The simulator's own wire time must agree with this formula to within a microsecond.
  EXPECT_NEAR(std::stod(statValue(file("stats"), "wire_seconds")), wire, 1e-6);
  RecordProperty("wall_to_wire", std::to_string(elapsed / wire));
}

TEST_F(SimTest, StopSignalsEndItCleanlyWithOutputsFlushed) {
  // Each of the three signals must give exit 0, with the transcript and stats written.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    SimProcess sim({"--transcript", file("transcript"), "--stats", file("stats")});
    Port port(sim.path());
    play(port, {{"ver?\r", kVersion}, {"ID?\r", kId}});
    EXPECT_EQ(sim.stop(sig), 0);
    EXPECT_EQ(ktrsim::readTranscript(file("transcript")), port.exchange());
    // "ver?\r" is 5 bytes and "ID?\r" is 4, so 9 bytes were received.
    EXPECT_EQ(statValue(file("stats"), "bytes_received"), "9");
  }
}

// After 0.2 s without a byte either way the process exits 0 by itself, with no signal from stop().
TEST_F(SimTest, IdleExitEndsItAfterQuiet) {
  SimProcess sim({"--idle-exit", "0.2"});
  Port port(sim.path());
  play(port, {{"ver?\r", kVersion}});
  EXPECT_EQ(sim.wait(), 0);
  EXPECT_EQ(port.rest(), "");
}

}  // namespace
}  // namespace simtest
