// Reliability end to end: the device hangs up or is reconnected in the middle of
// a transfer, answers behind noise, streams a line that never ends or asks for
// pages again and again, and the file changes while it is sent.
#ifdef KTR_SIM_PATH  // built only with the simulator

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/transfer_support.h"
#include "tests/pty.h"

namespace {

using namespace xfer;
using ktrdrive::Escape;

// ---------------------------------------------------------------- a device that vanishes

// The device hangs up instead of answering an announce and comes back on a new
// terminal behind the same link: the port closes, so the wait ends at once.
TEST(DeviceHangsUpMidTransfer, NoReplyShowsAtOnceAndAfterReconnectTheFileArrivesWhole) {
  const struct {
    const Kind& kind;
    const char* step;
  } cases[] = {{kFirmwareKind, "mpurec:3"}, {kConfigKind, "fpgapage:3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    TempFile file(c.kind.ext, c.kind.sample);
    const std::string link = TempPath(".link");
    Rig rig({"--hangup-at", c.step, "--restart-after-ms", "300", "--link", link});
    rig.Ports(link);
    // Time-outs far longer than the waits below: only the closed port can end the transfer in time.
    const auto r = rig.Run("timeouts 30 30\n" + c.kind.Choose(file.path) + "wait RxText Verify Connection 5\n" +
                           c.kind.Ended(c.kind.noReply) + "dump\n" +
                           "idle 1\npress ConnectPB\nwait Connected_Text True 5\n" +  // the device is back
                           c.kind.Send(file.path, c.kind.done));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    const auto dumps = DumpsOf(r.drive.out);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].Text("Serial1"), link);
    EXPECT_EQ(dumps[0].dump.Row("Serial1").back(), "False") << "the vanished port is closed";
    ExpectControlsBack(dumps[0]);
    EXPECT_EQ(dumps[0].Bar().substr(0, 2), "0/");
    // Nothing was sent after the hang-up; the second transfer went out whole.
    const Wire wire = c.kind.WireOf(c.kind.sample);
    EXPECT_EQ(r.transcript, AsRuns(UpTo(wire, Announce(3)) + wire)) << Describe(r.transcript);
    EXPECT_TRUE(c.kind.Kept(r) == c.kind.Kept(c.kind.sample));
    EXPECT_EQ(r.window.Text("StatusText"), c.kind.done);
    ExpectControlsBack(r.window);
  }
}

// The user reopens the port while a transfer runs: the transfer may go on or end
// with its no-reply text, but it ends, and a later one arrives whole.
TEST(ReconnectMidTransfer, TransferEndsClearlyAndALaterOneArrivesWhole) {
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    SCOPED_TRACE(kind->name);
    TempFile file(kind->ext, kind->sample);
    Rig rig({"--split-delay-ms", "2"});  // slow replies: the press comes between two steps
    const auto r = rig.Run("timeouts 2 1\n" + kind->Choose(file.path) + "wait PageNumText 2 10\n" +
                               "press ConnectPB\nwait Connected_Text True 1\nwait " + kind->thread + " False 15\n" +
                               "dump\npress ConnectPB\nwait Connected_Text True 1\n" + kind->Send(file.path, kind->done),
                           false);  // the reply area shows only the first byte of an answer
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    const auto dumps = DumpsOf(r.drive.out);
    ASSERT_EQ(dumps.size(), 2u);
    const std::string status = dumps[0].Text("StatusText");
    EXPECT_TRUE(status == kind->done || status == kind->noReply) << status;
    ExpectControlsBack(dumps[0]);
    EXPECT_TRUE(EndsWith(r.ToDevice(), ToDevice(kind->WireOf(kind->sample))));
    EXPECT_TRUE(kind->Kept(r) == kind->Kept(kind->sample));
    EXPECT_EQ(r.window.Text("StatusText"), kind->done);
  }
}

// ---------------------------------------------------------------- replies that are not one accepted line

// A reply behind a noise line is never exactly "OK": the transfer waits out its
// time-out and sends nothing more; the next device, a quiet one, takes the file.
TEST(NoiseBeforeReplies, TransferEndsWithNoReplyAndSendsNothingMoreThenAQuietDeviceTakesTheFile) {
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    SCOPED_TRACE(kind->name);
    TempFile file(kind->ext, kind->sample);
    Rig noisy({"--noise", "1"}), quiet;
    quiet.Ports(quiet.Path() + " " + noisy.Path());  // the last row, the noisy device, opens first
    const auto r = quiet.Run("timeouts 1 1\n" + kind->Choose(file.path) + kind->Ended(kind->noReply) + "dump\n" +
                             "select 0\nwait Connected_Text True 5\n" + kind->Send(file.path, kind->done));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    const auto dumps = DumpsOf(r.drive.out);
    ASSERT_EQ(dumps.size(), 2u);
    ExpectControlsBack(dumps[0]);
    const Wire wire = kind->WireOf(kind->sample);
    const Runs heard = ktrsim::readTranscript(noisy.TranscriptFile());
    EXPECT_EQ(ktrsim::transcriptBytes(heard, Direction::ToDevice), wire[0].send) << Describe(heard);
    EXPECT_TRUE(EndsWith(ktrsim::transcriptBytes(heard, Direction::FromDevice), kOK)) << "the device did answer";
    EXPECT_EQ(r.transcript, AsRuns(wire)) << Describe(r.transcript);
    EXPECT_TRUE(kind->Kept(r) == kind->Kept(kind->sample));
  }
}

// ---------------------------------------------------------------- a line that never ends

using testing_support::Pty;

// The resident memory of a process in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Under AddressSanitizer freed memory stays in quarantine: the resident size says nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The device streams a few hundred KB with no line end. The collector keeps taking
// it, the window answers a button meanwhile, memory grows with what arrived and no
// more, and the line completes when its LF comes.
TEST(LineWithoutEnd, WindowStaysResponsiveAndTheLineCompletesWhenItsEndComes) {
  std::string first;  // every byte but LF, then text
  for (int b = 0; b < 256; ++b)
    if (b != '\n') first += static_cast<char>(b);
  while (first.size() < 150000) first += static_cast<char>('a' + first.size() % 26);
  const std::string second(150000, 'z'), line = first + second + "\r\n";
  Pty device;
  const std::string missing = TempPath("-missing.ktr");
  e2e::Drive drive("ports " + device.Path() + "\nwait Connected_Text True 5\ndump\n" +  // 1: connected
                       "wait Window1.Reply " + Escape(first) + " 20\ndump\n" +  // 2: half a line collected
                       // A button's effect, through the event loop and a thread, while the line is open.
                       kFirmwareKind.Choose(missing) + kFirmwareKind.Ended(kFirmwareKind.cannotOpen) + "dump\n" +  // 3
                       "wait Window1.Reply " + Escape(line) + " 20\ndump\n" +  // 4: the line completed
                       "wait RxText Verify Connection 10\n",
                   {}, 60);
  auto dumps = [&drive](std::size_t n) {
    return drive.WaitForOutput([n](const std::string& out) { return DumpCount(out) >= n; }, 20);
  };
  ASSERT_TRUE(dumps(1)) << drive.Finish().out;
  const long before = ResidentKiB(drive.Pid());
  long peak = before;
  const auto sample = [&] { peak = std::max(peak, ResidentKiB(drive.Pid())); };
  EXPECT_TRUE(device.Send(first, 20, sample));
  ASSERT_TRUE(dumps(2)) << drive.Finish().out;
  EXPECT_TRUE(device.Send(second, 20, sample));
  ASSERT_TRUE(dumps(3)) << drive.Finish().out;
  EXPECT_TRUE(device.Send("\r\n"));
  ASSERT_TRUE(dumps(4)) << drive.Finish().out;
  sample();
  device.HangUp();  // lets the script end
  const auto r = drive.Finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(device.AllReceived(), "");  // the missing file sent nothing
  if (kSanitized) return;
  // What the collector holds is the line itself; allow it a few copies and the
  // framework its buffers, but not memory that grows with every byte.
  const long arrivedKiB = static_cast<long>(line.size() / 1024);
  EXPECT_GT(before, 0);
  EXPECT_LE(peak - before, 8 * arrivedKiB + 4096) << "resident KiB before " << before << ", peak " << peak;
}

// The device streams on and on, never ending its line, while a transfer waits: the
// wait still ends at its time-out, and nothing more is sent.
TEST(LineWithoutEnd, TransferWaitStillEndsAtItsTimeOutWhileTheStreamGoesOn) {
  Pty device;
  TempFile file(kConfigKind.ext, kConfigKind.sample);
  e2e::Drive drive("ports " + device.Path() + "\nwait Connected_Text True 5\ntimeouts 1 1\n" +
                       kConfigKind.Choose(file.path) + kConfigKind.Ended(kConfigKind.noReply, 10) + "dump\n",
                   {}, 30);
  ASSERT_TRUE(device.Expect("FPGAFile\r", 10)) << drive.Finish().out;
  // About 200 KB/s, many times the link's own rate, until the transfer has ended.
  const std::string piece(1024, 'x');
  std::size_t streamed = 0;
  const auto guard = e2e::Clock::now() + std::chrono::seconds(20);
  while (!drive.WaitForOutput([](const std::string& out) { return DumpCount(out) >= 1; }, 0) &&
         e2e::Clock::now() < guard) {
    streamed += device.Offer(piece, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto r = drive.Finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(streamed, 0u);
  EXPECT_EQ(device.AllReceived(), "FPGAFile\r");
  const auto dumps = DumpsOf(r.out);
  ASSERT_EQ(dumps.size(), 1u);
  ExpectControlsBack(dumps[0]);
}

// ---------------------------------------------------------------- long runs of repeats

// The device asks for the same page or record fifty times in a row, on several:
// every repeat is counted, the number shown stays, and the file arrives whole.
TEST(ManyRepeats, EveryOneIsCountedTheNumberShownStaysAndTheFileArrivesWhole) {
  const struct {
    const Kind& kind;
    const char* option;
    std::map<std::size_t, int> repeats;
  } cases[] = {{kFirmwareKind, "--rp-record", {{1, 50}, {3, 50}}}, {kConfigKind, "--rp-page", {{1, 50}, {2, 50}, {6, 50}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    TempFile file(c.kind.ext, c.kind.sample);
    std::vector<std::string> options;
    std::string script = c.kind.Choose(file.path);
    int total = 0;
    for (const auto& [unit, times] : c.repeats) {
      options.insert(options.end(), {c.option, std::to_string(unit) + "x" + std::to_string(times)});
      // Half way through its repeats the number shown is still this one's.
      script += "wait RepeatPageText " + std::to_string(total + times / 2) + " 10\nwait PageNumText " +
                std::to_string(unit) + " 0\n";
      total += times;
    }
    Rig rig(options);
    const auto r = rig.Run(script + c.kind.Ended(c.kind.done, 20));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(c.kind.WireOf(c.kind.sample, Repeating(c.repeats)))) << Describe(r.transcript);
    EXPECT_TRUE(c.kind.Kept(r) == c.kind.Kept(c.kind.sample));
    EXPECT_EQ(r.window.Text("RepeatPageText"), std::to_string(total));
    EXPECT_EQ(r.window.Text("PageNumText"), "7");
  }
}

// ---------------------------------------------------------------- a file that changes

void Truncate(const std::string& path, std::size_t size) { std::filesystem::resize_file(path, size); }

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Writes `bytes` over the file at `offset`, its size unchanged.
void Overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out << bytes;
}

// How many records or pages the device has accepted so far; for the erase, 0 once it was asked for.
std::size_t AcceptedSoFar(const Rig& rig, const Kind& kind) {
  if (kind.firmware) {
    const std::string records = ReadFile(rig.RecordsFile());
    return static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n'));
  }
  return ReadFile(rig.ConfigFile()).size() / 256;
}

bool EraseAsked(const Rig& rig, const Kind& kind) {
  try {
    const Runs runs = ktrsim::readTranscript(rig.TranscriptFile());
    return ktrsim::transcriptBytes(runs, Direction::ToDevice).rfind(kind.WireOf(kind.sample)[0].send, 0) == 0;
  } catch (const std::runtime_error&) {  // a line being written
    return false;
  }
}

// What a transfer of `file` puts on the wire up to a record or page boundary: the
// erase, then whole records or pages.
std::vector<std::string> WholeUnitPrefixes(const Wire& wire) {
  std::vector<std::string> prefixes;
  std::string sent;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    sent += wire[i].send;
    if (i % 3 == 0) prefixes.push_back(sent);
  }
  return prefixes;
}

// The file is written to while it is sent, or during the erase: the transfer stops
// with its own text before anything of the changed file goes out, and a later
// transfer of a good file works.
TEST(FileChangedWhileSent, StopsWithChangedErrorAndNothingCorruptReachesTheDevice) {
  const std::string big = KtrFile(880);  // over the 64 KiB the reader buffers: read anew after the erase
  const struct {
    const char* what;
    const Kind& kind;
    std::string file;
    std::vector<std::string> options;
    std::size_t after;  // records or pages accepted before the change; 0: while erasing
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"emptied while erasing", kFirmwareKind, big, {"--erase-delay-ms", "500"}, 0,
       [](const std::string& path) { Truncate(path, 0); }},
      {"a later record rewritten", kFirmwareKind, kFirmwareKind.sample, {"--split-delay-ms", "2"}, 2,
       [](const std::string& path) {
         const std::string ktr = ReadFile(path);
         const std::string record = S1(6 * 0x20, 6);
         Overwrite(path, ktr.find(record), S1(6 * 0x20, 60));
       }},
      {"records appended", kFirmwareKind, kFirmwareKind.sample, {"--split-delay-ms", "2"}, 2,
       [](const std::string& path) { Append(path, JoinLines({S1(0x400, 9), kS9})); }},
      {"cut short", kConfigKind, kConfigKind.sample, {"--split-delay-ms", "2"}, 2,
       [](const std::string& path) { Truncate(path, 600); }},
      {"a later byte rewritten", kConfigKind, kConfigKind.sample, {"--split-delay-ms", "2"}, 2,
       [](const std::string& path) { Overwrite(path, 6 * 256 + 5, "?"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.kind.ext, c.file), good(c.kind.ext, c.kind.sample);
    Rig rig(c.options);
    const bool split = c.options[0] == "--split-delay-ms";  // the reply area then shows an answer's first byte
    bool reached = false;  // the transfer had come as far as the case says when the file changed
    const auto changeOnTime = [&] {
      const auto deadline = e2e::Clock::now() + std::chrono::seconds(20);
      while (!(reached = c.after == 0 ? EraseAsked(rig, c.kind) : AcceptedSoFar(rig, c.kind) >= c.after) &&
             e2e::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      c.change(file.path);
    };
    const auto r = rig.Run("timeouts 5 2\n" + c.kind.Choose(file.path) + c.kind.Ended(c.kind.changed, 10) + "dump\n" +
                               c.kind.Send(good.path, c.kind.done),
                           !split, changeOnTime);
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_TRUE(reached);
    const auto dumps = DumpsOf(r.drive.out);
    ASSERT_EQ(dumps.size(), 2u);
    ExpectControlsBack(dumps[0]);
    // What reached the device before the later transfer: the erase and whole
    // records or pages of the file as it was, with right sums.
    const std::string later = ToDevice(c.kind.WireOf(c.kind.sample));
    const std::string sent = r.ToDevice();
    ASSERT_TRUE(EndsWith(sent, later)) << Describe(r.transcript);
    const std::string first = sent.substr(0, sent.size() - later.size());
    const auto prefixes = WholeUnitPrefixes(c.kind.WireOf(c.file));
    const auto at = std::find(prefixes.begin(), prefixes.end(), first);
    EXPECT_TRUE(at != prefixes.end() && at != prefixes.end() - 1) << Describe(r.transcript);
    if (at != prefixes.end()) {
      EXPECT_GE(static_cast<std::size_t>(at - prefixes.begin()), c.after);
    }
    const std::string answers = ktrsim::transcriptBytes(r.transcript, Direction::FromDevice);
    EXPECT_EQ(answers.find("ER OK"), std::string::npos);
    EXPECT_EQ(answers.find("RP OK"), std::string::npos);
    EXPECT_TRUE(c.kind.Kept(r) == c.kind.Kept(c.kind.sample));  // the later transfer
  }
}

// The chosen file is gone by the time the button is pressed: nothing is sent.
TEST(FileRemovedBeforeTheRun, ShowsTheOpeningErrorAndSendsNothing) {
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    SCOPED_TRACE(kind->name);
    TempFile file(kind->ext, kind->sample);
    Pty device;
    // "gone?" asks the test to remove the file; its answer lets the script go on.
    e2e::Drive drive("ports " + device.Path() + "\nwait Connected_Text True 5\nchoose " + file.path +
                         "\ntype gone?\nwait RxText yes\\r\\n 10\npress " + kind->button + "\n" +
                         kind->Ended(kind->cannotOpen) + "dump\n",
                     {}, 30);
    ASSERT_TRUE(device.Expect("gone?\r", 10)) << Escape(device.AllReceived()) << drive.Finish().out;
    std::remove(file.path.c_str());
    device.Send("yes\r\n");
    const auto r = drive.Finish();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 1u);
    ExpectControlsBack(dumps[0]);
    EXPECT_EQ(dumps[0].Bar(), "0/100");
    EXPECT_EQ(device.AllReceived(), "gone?\r");
  }
}

}  // namespace
#endif
