// ktr-sim as a well-behaved device: commands, the firmware and configuration
// transfers, its outputs, bad input and bad options.
#include <fstream>
#include <random>

#include "sim_harness.h"

namespace simtest {
namespace {

using ktrsim::Direction;

// Expected reply to "ver?"; used by several tests, so all of them compare against the same text,
// including its CR LF ending.
const std::string kVersion = "KTR-3600 Version 2.10\r\n";

// Puts "\n" after every line, the last one too, so the result matches a records file that ends
// each accepted record with a newline; an empty list gives "".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Seeded, so each size or seed gives the same bytes on every run; only the low 8 bits of each draw
// are kept, giving values 0 to 255.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
  return bytes;
}

TEST_F(SimTest, CommandsGetOneReplyLineEach) {
  struct Case {
    std::string send;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"#Boot\r", {"Bootloader ready\r\n"}},
      {"ver?\r", {kVersion}},
      {"ID?\r", {"ID 3600-001234\r\n"}},
      {"User\r", {"User mode\r\n"}},
      {"bogus\r", {"ERR unknown command\r\n"}},
      {"\r", {"ERR unknown command\r\n"}},                // an empty line is answered too
      {"VER?\r", {"ERR unknown command\r\n"}},            // letter case matters
      {"\nver?\r\n", {kVersion}},                         // stray LFs are ignored
      {"ve", {}},                                         // a line may come in parts
      {"r?\r", {kVersion}},
      {"ver?\rID?\r", {kVersion, "ID 3600-001234\r\n"}},  // two in one write, answered in order
      {"MPURec\r", {"ERR no transfer\r\n"}},              // transfer steps outside their transfer
      {"MPUDone\r", {"ERR no transfer\r\n"}},
      {"FPGAPage\r", {"ERR no transfer\r\n"}},
      {std::string(300, 'A') + "\rver?\r", {"ERR line too long\r\n", kVersion}},
  };
  // No options, so the simulator only answers commands and writes no files.
  SimProcess sim({});
  Port port(sim.path());
  // All cases share one simulator and port, so their order matters: "ve" leaves a partial line
  // that the next case, "r?\r", completes.
  for (const auto& c : cases) {
    // Only the first 20 characters go into the trace, so the 300-character case stays readable.
    SCOPED_TRACE(testing::PrintToString(c.send.substr(0, 20)));
    port.send(c.send);
    for (const auto& reply : c.replies) EXPECT_EQ(port.line(), reply);
  }
  // stop() returns the simulator's exit status; 0 means it ended normally.
  EXPECT_EQ(sim.stop(), 0);
  // Anything left unread here would be a reply the table did not expect.
  EXPECT_EQ(port.rest(), "");
}

TEST_F(SimTest, ThePortCanBeClosedAndOpenedAgain) {
  SimProcess sim({});
  for (int i = 0; i < 3; ++i) {  // as a reconnect does; nobody holds the port in between
    Port port(sim.path());
    port.send("ver?\r");
    EXPECT_EQ(port.line(), kVersion);
  }
  // Closing the port between rounds must not end the simulator.
  EXPECT_TRUE(sim.running());
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimTest, FirmwareTransferIsAcknowledgedRecordedAndTranscribed) {
  // Sum of the record text: 4 × 48 + 64 × 70 + 70 + 67 = 4809, which is 201 (0xC9) modulo 256, as
  // the asserts below check.
  const std::string example = "S1230000" + std::string(64, 'F') + "FC";
  const std::vector<std::string> records = {
      recordChars(example),
      makeRecord(0x0020, 0x00),
      makeRecord(0x0040, 0x9A),
      std::string(70, '0'),  // sum 70 x 48 = 32 modulo 256
  };
  // These asserts check the helpers themselves before the transfer relies on them.
  ASSERT_EQ(records[0], "0000" + std::string(64, 'F') + "FC");
  ASSERT_EQ(sumOf(records[0]), 201);
  ASSERT_EQ(sumOf(records[3]), 32);

  // --exit-after-done makes the simulator end by itself, so wait() is used below instead of
  // stop().
  SimProcess sim({"--records", file("records"), "--transcript", file("transcript"), "--exit-after-done"});
  Port port(sim.path());
  // Each record should get exactly one kOk, in the order sent.
  EXPECT_EQ(sendFirmware(port, records), std::vector<std::string>(records.size(), kOk));
  EXPECT_EQ(sim.wait(), 0) << "--exit-after-done ends the simulator at MPUDone";
  EXPECT_EQ(port.rest(), "") << "MPUDone gets no answer";

  EXPECT_EQ(readFile(file("records")), joinLines(records));
  auto transcript = ktrsim::readTranscript(file("transcript"));
  // The transcript file must hold the same merged runs, in both directions, as the port saw.
  EXPECT_EQ(transcript, port.exchange());
  // The example record on the wire: header 0x46 0x45, then its text and sum 0xC9.
  ASSERT_GE(transcript.size(), 8u);
  EXPECT_EQ(transcript[4].bytes, "\x46\x45");
  EXPECT_EQ(transcript[6].bytes, records[0] + "\xC9");
}

TEST_F(SimTest, BadRecordIsRejectedWithErOkAndNotRecorded) {
  struct Case {
    const char* what;
    std::string header;
    int sumOffset;
  };
  const Case cases[] = {
      {"wrong sum", kRecordHeader, 1},
      {"first header byte not 2 x 0x23", header(0x44, 0x45), 0},
      {"second header byte not 69", header(0x46, 0x44), 0},
  };
  // Three records at different addresses; good0 is sent in both images, and the expected file
  // holds it once, after the second image began.
  const std::string good0 = makeRecord(0, 0x10), bad = makeRecord(0x20, 0x20), good1 = makeRecord(0x40, 0x30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim({"--records", file("records")});
    Port port(sim.path());
    EXPECT_EQ(sendFirmware(port, {good0}).size(), 1u);
    port.send("MPUFileE\r");  // a second image, to hold the bad record
    EXPECT_EQ(port.line(), kOk);
    // The references point into good0, bad, good1, kRecordHeader and the case, all of which
    // outlive the loop.
    struct Try {
      const std::string& chars;
      const std::string& header;
      int sumOffset;
      const std::string& reply;
    };
    // The bad record sits between two good ones, so a rejected record must not stop the good one
    // after it from being recorded.
    for (const Try& t : {Try{good0, kRecordHeader, 0, kOk}, Try{bad, c.header, c.sumOffset, kError},
                         Try{good1, kRecordHeader, 0, kOk}}) {
      port.send("MPURec\r");
      EXPECT_EQ(port.line(), kOk);
      port.send(t.header);
      EXPECT_EQ(port.line(), kOk) << "the header is judged with its record";
      // The cast wraps the sum modulo 256; a sumOffset of 1 makes the checksum wrong by one.
      port.send(t.chars + static_cast<char>(sumOf(t.chars) + t.sumOffset));
      EXPECT_EQ(port.line(), t.reply);
    }
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(file("records")), joinLines({good0, good1}));
  }
}

TEST_F(SimTest, ConfigurationIsReassembledForEverySize) {
  // 65537 bytes make 257 pages: the last one has page byte 0 again.
  for (std::size_t size : {1, 255, 256, 257, 512, 600, 65537}) {
    SCOPED_TRACE(size);
    // Each size also serves as the seed, so every size gets different data.
    const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
    SimProcess sim({"--config", file("config")});
    Port port(sim.path());
    // One reply per started 256-byte page: for example, 600 bytes gives (600 + 255) / 256 = 3
    // pages, and 65537 bytes gives 257.
    EXPECT_EQ(sendConfig(port, bytes), std::vector<std::string>((size + 255) / 256, kOk));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(file("config")), bytes);
  }
}

TEST_F(SimTest, BadPageIsAskedForAgainAndStoredOnce) {
  const std::string page0 = randomBytes(256, 1), page1 = randomBytes(10, 2);
  SimProcess sim({"--config", file("config")});
  Port port(sim.path());
  port.send("FPGAFile\r");
  EXPECT_EQ(port.line(), kOk);
  struct Try {
    const char* what;
    std::uint8_t pageByte;
    const std::string& data;
    int sumOffset;
    std::string reply;
  };
  // Order matters: a page is retried after kRepeat, and only the attempt that ends in kOk may
  // reach the config file.
  const Try tries[] = {
      {"page 0, wrong sum", 0, page0, 1, kRepeat},
      {"page 0, page byte 1", 1, page0, 0, kRepeat},
      {"page 0 again", 0, page0, 0, kOk},
      {"page 1, page byte 0", 0, page1, 0, kRepeat},
      {"page 1 again", 1, page1, 0, kOk},
  };
  for (const auto& t : tries) {
    SCOPED_TRACE(t.what);
    port.send("FPGAPage\r");
    EXPECT_EQ(port.line(), kOk);
    // The second header byte is the page length minus one: 255 for the 256-byte page0 and 9 for
    // the 10-byte page1.
    port.send(header(t.pageByte, static_cast<std::uint8_t>(t.data.size() - 1)));
    EXPECT_EQ(port.line(), kOk);
    port.send(t.data + static_cast<char>(sumOf(t.data) + t.sumOffset));
    EXPECT_EQ(port.line(), t.reply);
  }
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(readFile(file("config")), page0 + page1);
}

TEST_F(SimTest, GarbageNeitherCrashesNorStopsIt) {
  SimProcess sim({});
  Port port(sim.path());
  // Random bytes, also inside the binary steps of both transfers, and one
  // line far longer than any command.
  port.send(randomBytes(100'000, 7));
  // Garbage is sent right after the commands that begin each transfer, so it lands in their binary
  // steps.
  port.send("FPGAFile\rFPGAPage\r" + randomBytes(1000, 8));
  port.send("MPUFileE\rMPURec\r" + randomBytes(1000, 9));
  port.send(std::string(1'000'000, 'x'));
  // Far more error lines than the simulator queues: it must hold back its
  // input meanwhile, and take it up again as the replies drain.
  port.send(std::string(100'000, '\r'));
  port.send("\rver?\r");
  std::string line;
  // An empty line ends the loop, so a missing version reply fails at the check below instead of
  // looping forever.
  do line = port.line();
  while (!line.empty() && line != kVersion);
  EXPECT_EQ(line, kVersion);
  EXPECT_TRUE(sim.running());
  EXPECT_EQ(sim.stop(), 0);
}

// Each refused option list must make the simulator exit with status 2, while --help exits with 0.
TEST(SimOptions, BadOptionsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--rp-record", "x1"},      {"--rp-record", "1x0"},        {"--rp-record", "-1"},
      {"--er-record", "1x"},      {"--rp-page", "one"},          {"--hangup-at", "flash"},
      {"--silent-from", "mpudata:"}, {"--silent-from", "mpudata:1x2"}, {"--hangup-at", "Erase"},
      {"--baud", "0"},            {"--noise", "many"},           {"--idle-exit", "0"},
      {"--split-delay-ms", "-5"}, {"--bogus"},                   {"stray"},
      {"--no-reply", "mpurec:x"}, {"--extra-reply", "reply"},    {"--stop-reading-at", "command:-1"},
      {"--stop-reading-at"},
      {"--line-before", "command"},     {"--line-before", "=x"},           {"--line-before", "cmd=x"},
      {"--line-before", "command:x=x"}, {"--line-before", "command=a\rb"}, {"--line-after", "command=a\nb@5"},
      {"--line-after", "mpudata:1x=a@5"}, {"--line-after", "command=a@2147483648"}, {"--line-after"},
      {"--line-after", "command=a@99999999999999999999"},
  };
  for (const auto& args : cases) EXPECT_EQ(runSim(args), 2) << testing::PrintToString(args);
  EXPECT_EQ(runSim({"--help"}), 0);
}

TEST_F(SimTest, TranscriptReaderMergesRunsAndRejectsBadLines) {
  // Adjacent lines with the same direction merge into one run, and an empty "> " line adds
  // nothing, so these six lines become four runs.
  std::ofstream(file("good")) << "< 4d50\n< 55\n> 4f4b0d0a\n< 0d\n> \n> 00ff\n";
  const std::vector<ktrsim::TranscriptRun> runs = {
      {Direction::ToDevice, "MPU"}, {Direction::FromDevice, "OK\r\n"}, {Direction::ToDevice, "\r"},
      {Direction::FromDevice, std::string("\x00\xff", 2)}};
  EXPECT_EQ(ktrsim::readTranscript(file("good")), runs);
  // readTranscriptLines keeps one entry per line, unmerged.
  EXPECT_EQ(ktrsim::readTranscriptLines(file("good")).size(), 6u);
  // Only the runs sent to the device are joined, in order.
  EXPECT_EQ(ktrsim::transcriptBytes(runs, Direction::ToDevice), "MPU\r");

  // Refused: a non-hex digit, a missing space, an unknown direction, an odd number of digits,
  // uppercase hex, and an empty line.
  for (const char* bad : {"< 4G\n", "<4f\n", "? 4f\n", "< 4f4\n", "< 4F\n", "\n"}) {
    std::ofstream(file("bad")) << bad;
    EXPECT_THROW(ktrsim::readTranscript(file("bad")), std::runtime_error) << testing::PrintToString(bad);
  }
  EXPECT_THROW(ktrsim::readTranscript(file("missing")), std::runtime_error);
}

}  // namespace
}  // namespace simtest
