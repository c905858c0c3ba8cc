// The configuration transfer end to end: the program sends .bin files to the
// simulated device, and the device's transcript, what it reassembled and the
// window are checked.
#ifdef KTR_SIM_PATH  // built only with the simulator
#include "tests/e2e/transfer_support.h"

namespace {

using namespace xfer;

constexpr bool kConfig = false;
const std::string kDone = ".bin File Load Done";

std::string LastPageSum(const std::string& bytes) {
  return bytes.empty() ? "" : std::to_string(SumOf(bytes.substr((bytes.size() - 1) / 256 * 256)));
}

// Empty, one byte, one page, one page and a byte, whole pages, a short last page,
// and 257 pages: the 257th goes out with page byte 0 while the window shows 256.
TEST(ConfigTransfer, FilesOfEverySizeArriveByteExact) {
  const struct {
    std::size_t size;
    const char* lastPage;  // PageNumText at the end
    int pageByte, lastIndex;  // the last page's header
  } cases[] = {{0, "", -1, -1},   {1, "0", 0, 0},     {256, "0", 0, 255},     {257, "1", 1, 0},
               {512, "1", 1, 255}, {600, "2", 2, 87}, {65537, "256", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = BinBytes(c.size);
    TempFile bin(".bin", bytes);
    Rig rig;
    const auto r = rig.Run(SendFile(bin.path, kConfig, kDone));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(BinWire(bytes))) << Describe(r.transcript);
    EXPECT_TRUE(r.config == bytes) << "the device reassembled " << r.config.size() << " bytes";
    const std::string sent = r.ToDevice();
    const std::size_t lastAnnounce = sent.rfind("FPGAPage\r");
    if (c.pageByte < 0)
      EXPECT_EQ(sent, "FPGAFile\r");
    else if (lastAnnounce == std::string::npos)
      ADD_FAILURE() << "no page sent";
    else
      EXPECT_EQ(sent.substr(lastAnnounce + 9, 2),
                std::string({static_cast<char>(c.pageByte), static_cast<char>(c.lastIndex)}));
    const auto& w = r.window;
    EXPECT_EQ(w.Text("StatusText"), kDone);
    EXPECT_EQ(w.Text("Bin_Status"), kDone);
    EXPECT_EQ(w.Text("PageNumText"), c.lastPage);
    EXPECT_EQ(w.Text("ChecksumText"), LastPageSum(bytes));
    EXPECT_EQ(w.Text("RepeatPageText"), "0");
    EXPECT_EQ(w.Bar(), "0/829");
    ExpectControlsBack(w);
  }
}

TEST(ConfigTransfer, PageAskedForAgainIsSentAgainFromItsAnnounce) {
  const std::string bytes = BinBytes(600);
  TempFile bin(".bin", bytes);
  Rig rig({"--rp-page", "1x2", "--rp-page", "2"});  // the short last page too
  const auto r = rig.Run(SendFile(bin.path, kConfig, kDone) + "wait RepeatPageText 3 1\n" +
                         SendFile(bin.path, kConfig, kDone));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, AsRuns(BinWire(bytes, Repeating({{1, 2}, {2, 1}})) + BinWire(bytes)))
      << Describe(r.transcript);
  EXPECT_TRUE(r.config == bytes);
  EXPECT_EQ(r.window.Text("RepeatPageText"), "0");  // the second run counts afresh
  EXPECT_EQ(r.window.Text("PageNumText"), "2");
}

TEST(ConfigTransfer, SilentDeviceEndsTheTransferAfterTheTimeOut) {
  const std::string bytes = BinBytes(600);
  const struct {
    const char* silentFrom;
    std::size_t step;  // in BinWire: "FPGAFile" 0, then per page announce, header, data
    const char* binStatus;
  } cases[] = {{"fpgafile", 0, ""}, {"fpgapage:1", 4, "Loading .bin File "}, {"fpgadata:2", 9, "Loading .bin File "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silentFrom);
    TempFile bin(".bin", bytes);
    Rig rig({"--silent-from", c.silentFrom});
    const auto r = rig.Run("timeouts 1 1\n" + SendFile(bin.path, kConfig, ".bin No Reply Error"), false);
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(UpTo(BinWire(bytes), c.step))) << Describe(r.transcript);
    EXPECT_EQ(r.window.Text("Bin_Status"), c.binStatus);
    EXPECT_EQ(r.window.Bar().substr(0, 2), "0/");
    ExpectControlsBack(r.window);
  }
}

TEST(ConfigTransfer, FileThatCannotBeOpenedSendsNothing) {
  Rig rig;
  const auto r = rig.Run(SendFile(TempPath("-missing.bin"), kConfig, "Error Opening .bin File"));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, Runs{}) << Describe(r.transcript);
  EXPECT_EQ(r.window.Bar(), "0/100");
  ExpectControlsBack(r.window);
}

// As a user updates a device: boot mode, the firmware, then the configuration.
TEST(WholeUpdate, BootThenFirmwareThenConfigurationArriveByteExact) {
  const std::string ktr = JoinLines({kS0, S1(0, 1), S1(0x20, 2), S1(0x40, 3), kS9});
  const std::string bytes = BinBytes(700);
  TempFile ktrFile(".ktr", ktr), binFile(".bin", bytes);
  Rig rig;
  const auto r = rig.Run("press BootloaderPB\nwait RxText Bootloader ready\\r\\n 5\n" +
                         SendFile(ktrFile.path, true, ".ktr File Load Done") + SendFile(binFile.path, kConfig, kDone));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, AsRuns(Wire{{"#Boot\r", Line("Bootloader ready")}} + KtrWire(ktr) + BinWire(bytes)))
      << Describe(r.transcript);
  EXPECT_EQ(r.records, RecordsOf(ktr));
  EXPECT_TRUE(r.config == bytes);
  EXPECT_EQ(r.window.Text("KTR_Status"), ".ktr File Load Done");
  EXPECT_EQ(r.window.Text("Bin_Status"), kDone);
  EXPECT_FALSE(r.window.Enabled("CancelPB"));  // a transfer disables it
}

// Every reply arriving a byte at a time is still collected and accepted.
TEST(WholeUpdate, RepliesInSingleBytesStillPaceBothTransfers) {
  const std::string ktr = JoinLines({kS0, S1(0, 1), S1(0x20, 2), kS9});
  const std::string bytes = BinBytes(300);
  TempFile ktrFile(".ktr", ktr), binFile(".bin", bytes);
  Rig rig({"--split-delay-ms", "1"});
  // The reply area shows only the first byte of an answer: the closing marker is not awaited there.
  const auto r = rig.Run(SendFile(ktrFile.path, true, ".ktr File Load Done") + SendFile(binFile.path, kConfig, kDone),
                         false);
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.ToDevice(), ktrsim::transcriptBytes(AsRuns(KtrWire(ktr) + BinWire(bytes)), Direction::ToDevice));
  EXPECT_EQ(r.records, RecordsOf(ktr));
  EXPECT_TRUE(r.config == bytes);
  EXPECT_EQ(r.window.Text("KTR_Status"), ".ktr File Load Done");
  EXPECT_EQ(r.window.Text("Bin_Status"), kDone);
}

}  // namespace
#endif
