// A transfer owns the port while it runs: an answer to an earlier step never
// answers a later one, nothing else is written in between, a command left
// unanswered before it takes none of its answers, a device that stops reading
// ends it like one that stops answering, and only a regular file is ever sent.
#ifdef KTR_SIM_PATH  // built only with the simulator
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/transfer_support.h"

namespace {

using namespace xfer;

// The device says one answer twice in one piece: it is out of step with the
// program from there on, so the transfer stops at that step and sends nothing more.
TEST(RepeatedReply, StopsTheTransferAtThatStep) {
  const struct {
    const Kind& kind;
    const char* repeated;  // the step the device answers twice
    std::size_t step;      // that step in the wire
  } cases[] = {
      {kFirmwareKind, "erase", 0},
      {kFirmwareKind, "mpurec:0", Announce(0)},
      {kFirmwareKind, "mpudata:0", Announce(0) + 2},
      {kConfigKind, "fpgapage:0", Announce(0)},
      {kConfigKind, "fpgaheader:1", Announce(1) + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + " " + c.repeated);
    ExpectStopsAt(c.kind, {"--extra-reply", c.repeated}, {}, c.step, c.kind.WireOf(c.kind.sample)[c.step].reply);
  }
}

// While a transfer runs the command line and the command buttons rest with the
// file buttons: nothing is spliced into the transfer; they are back when it ends.
TEST(ControlsRestDuringATransfer, NothingIsSplicedIntoItAndTheyComeBackAtItsEnd) {
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    SCOPED_TRACE(kind->name);
    TempFile file(kind->ext, kind->sample);
    Rig rig({"--erase-delay-ms", "700"});
    const auto r = rig.Run(kind->Choose(file.path) + "wait StatusText Erasing " + kind->ext + " ROM 5\ndump\n" +
                           "press VersionPB\npress VersionPB1\npress BootloaderPB\ntype ver?\n" +
                           kind->Ended(kind->done, 10));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    for (const char* refused : {"press: VersionPB is disabled", "press: VersionPB1 is disabled",
                                "press: BootloaderPB is disabled", "type: TxText is disabled"})
      EXPECT_NE(r.drive.out.find(refused), std::string::npos) << refused;
    const auto dumps = DumpsOf(r.drive.out);
    ASSERT_EQ(dumps.size(), 2u);
    for (const char* name : kRestDuringTransfer) EXPECT_FALSE(dumps[0].Enabled(name)) << name;
    // The way out of a hung device stays open: the port list and Reconnect.
    EXPECT_TRUE(dumps[0].Enabled("PortPopup"));
    EXPECT_TRUE(dumps[0].Enabled("ConnectPB"));
    EXPECT_EQ(r.transcript, AsRuns(kind->WireOf(kind->sample))) << Describe(r.transcript);
    EXPECT_TRUE(kind->Kept(r) == kind->Kept(kind->sample));
    ExpectControlsBack(r.window);
  }
}

// "Version" goes unanswered; the transfer started after it takes every answer
// (the erase's included) instead of losing the first to the reply area.
TEST(UnansweredCommand, TheNextTransferTakesItsOwnAnswers) {
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    SCOPED_TRACE(kind->name);
    TempFile file(kind->ext, kind->sample);
    Rig rig({"--no-reply", "command:0"});
    const auto r = rig.Run("timeouts 2 1\npress VersionPB\nidle 0.2\n" + kind->Choose(file.path) +
                           kind->Ended(kind->done, 10));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(Wire{{kVersionCommand, ""}} + kind->WireOf(kind->sample)))
        << Describe(r.transcript);
    EXPECT_TRUE(kind->Kept(r) == kind->Kept(kind->sample));
    EXPECT_EQ(r.window.Text("RxText"), "");
  }
}

// Whether the program holds `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const auto target = std::filesystem::canonical(path, error);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (std::filesystem::read_symlink(fd.path(), error) == target) return true;
  return false;
}

// The device answers a record or page and then reads nothing more: the next
// step's bytes cannot go out. The transfer ends at its time-out as if the device
// had not answered, with the bar reset, the file closed and the controls back.
TEST(DeviceStopsReading, TheTransferEndsAtItsTimeOut) {
  const struct {
    const Kind& kind;
    const char* step;
  } cases[] = {{kFirmwareKind, "mpudata:1"}, {kConfigKind, "fpgadata:1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    TempFile file(c.kind.ext, c.kind.sample);
    const std::string transcript = TempPath(".transcript");
    e2e::Sim sim({"--stop-reading-at", c.step, "--transcript", transcript, "--idle-exit", "60"});
    e2e::Drive drive("ports " + sim.Path() + "\nwait Connected_Text True 5\ntimeouts 1 1\n" + c.kind.Choose(file.path) +
                         c.kind.Ended(c.kind.noReply, 10) + "dump\nidle 0.5\nquit\n",
                     {}, 60);
    const bool ended = drive.WaitForOutput([](const std::string& out) { return DumpCount(out) >= 1; }, 20);
    const bool fileOpen = ended && HoldsOpen(drive.Pid(), file.path);
    const auto r = drive.Finish();
    sim.Stop();
    ASSERT_TRUE(ended) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileOpen);
    const auto dumps = DumpsOf(r.out);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].Text("StatusText"), c.kind.noReply);
    // A device that does not read is still there: the port stays open.
    EXPECT_EQ(dumps[0].dump.Row("Serial1").back(), "True");
    EXPECT_EQ(dumps[0].Text("RxText"), "");
    EXPECT_EQ(dumps[0].Bar().substr(0, 2), "0/");
    ExpectControlsBack(dumps[0]);
    // The device heard the first two records or pages whole, and no more of any.
    const std::string heard = ktrsim::transcriptBytes(ktrsim::readTranscript(transcript), Direction::ToDevice);
    EXPECT_EQ(heard, ToDevice(UpTo(c.kind.WireOf(c.kind.sample), Announce(1) + 2)));
    std::remove(transcript.c_str());
  }
}

// Quitting while a transfer is suspended anywhere ends the program cleanly.
TEST(QuitDuringATransfer, EndsCleanlyWhereverTheTransferWaits) {
  const std::string bigKtr = KtrFile(100000);  // megabytes to check before the erase
  const struct {
    const char* where;
    const Kind& kind;
    std::vector<std::string> options;
    std::string file, reached;  // the script's wait for the point to quit at
  } cases[] = {
      {"transmission wait", kFirmwareKind, {"--stop-reading-at", "mpudata:1"}, kFirmwareKind.sample,
       "wait PageNumText 2 10\n"},
      {"transmission wait", kConfigKind, {"--stop-reading-at", "fpgadata:1"}, kConfigKind.sample,
       "wait PageNumText 2 10\n"},
      {"reply wait", kFirmwareKind, {"--silent-from", "mpudata:1"}, kFirmwareKind.sample, "wait PageNumText 1 10\n"},
      {"reply wait", kConfigKind, {"--silent-from", "fpgadata:1"}, kConfigKind.sample, "wait PageNumText 1 10\n"},
      {"file check", kFirmwareKind, {}, bigKtr, ""},
      // A slow device: after the last record's three steps, the quiet time of 100 ms
      // and twice its answer time.
      {"quiet time", kFirmwareKind, {"--reply-delay-ms", "300"}, kFirmwareKind.sample,
       "wait PageNumText 7 20\nidle 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + " " + c.where);
    TempFile file(c.kind.ext, c.file);
    auto options = c.options;
    options.insert(options.end(), {"--idle-exit", "60"});
    e2e::Sim sim(options);
    const auto r = e2e::RunDrive("ports " + sim.Path() + "\nwait Connected_Text True 5\ntimeouts 30 30\n" +
                                     c.kind.Choose(file.path) + c.reached + "idle 0.2\nwait " + c.kind.thread +
                                     " True 0\nquit\n",
                                 {}, 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// A named pipe, with or without a writer, or a device such as /dev/zero is never
// read: the transfer shows its opening error at once and sends nothing.
TEST(NotARegularFile, ShowsTheOpeningErrorAndSendsNothing) {
  const std::string fifo = TempPath(".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    bool writer;
  } files[] = {{"named pipe", fifo, false}, {"named pipe with a writer", fifo, true}, {"device", "/dev/zero", false}};
  for (const Kind* kind : {&kFirmwareKind, &kConfigKind}) {
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(kind->name) + ", " + f.what);
      int writer = -1;
      if (f.writer) {  // holds the pipe open with a file's bytes in it
        writer = open(f.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_GT(write(writer, kind->sample.data(), kind->sample.size()), 0);
      }
      Rig rig;
      const auto r = rig.Run(kind->Send(f.path, kind->cannotOpen));
      if (writer >= 0) close(writer);
      ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
      EXPECT_EQ(r.transcript, Runs{}) << Describe(r.transcript);
      EXPECT_EQ(r.window.Bar(), "0/100");
      ExpectControlsBack(r.window);
    }
  }
  std::remove(fifo.c_str());
}

}  // namespace
#endif
