// The firmware transfer end to end: the program sends .ktr files to the simulated
// device, and the device's transcript and the window are checked.
#ifdef KTR_SIM_PATH  // built only with the simulator
#include <sys/stat.h>

#include <cctype>

#include "tests/e2e/transfer_support.h"

namespace {

using namespace xfer;

constexpr bool kFirmware = true;
const std::string kDone = ".ktr File Load Done";

// The example record: address 0, 32 bytes FF; its characters sum to 201.
const std::string kExample = "S1230000" + std::string(64, 'F') + "FC";

// S0, three S1 records, S9.
std::vector<std::string> GoodLines() { return {kS0, S1(0x100, 1), S1(0x120, 2), S1(0x140, 3), kS9}; }

TEST(FirmwareTransfer, WellFormedFileGoesOutRecordByRecord) {
  const std::string file = JoinLines({kS0, S1(0x100, 1), S1(0x120, 2), kExample, kS9});
  TempFile ktr(".ktr", file);
  Rig rig;
  const auto r = rig.Run(SendFile(ktr.path, kFirmware, kDone));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, AsRuns(KtrWire(file))) << Describe(r.transcript);
  EXPECT_EQ(r.records, RecordsOf(file));
  // The example record: header 2 x 0x23 and 69, its 70 characters, their sum 201.
  EXPECT_NE(r.ToDevice().find("MPURec\r\x46\x45" + kExample.substr(4) + "\xC9"), std::string::npos);
  const auto& w = r.window;
  EXPECT_EQ(w.Text("StatusText"), kDone);
  EXPECT_EQ(w.Text("KTR_Status"), kDone);
  EXPECT_EQ(w.Text("Bin_Status"), "");
  EXPECT_EQ(w.Text("PageNumText"), "2");  // the last record sent
  EXPECT_EQ(w.Text("ChecksumText"), "201");
  EXPECT_EQ(w.Text("RepeatPageText"), "0");
  EXPECT_EQ(w.Bar(), "0/1400");
  ExpectControlsBack(w);
}

// Any run of line ends between records, "s" in lower case; what follows the first S9 record is never read.
TEST(FirmwareTransfer, LineEndsCaseAndTheFirstS9ShapeWhatIsSent) {
  const std::string s1a = S1(0x200, 4), s1b = S1(0x220, 5);
  std::string lower = S1(0x240, 6);  // "s1", the digits in lower case too
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"LF alone", JoinLines({kS0, s1a, s1b, kS9}, "\n")},
      {"CR alone", JoinLines({kS0, s1a, s1b, kS9}, "\r")},
      {"blank lines", "\r\n\n" + kS0 + "\r\n\r\n" + s1a + "\n\n\r\r" + s1b + "\r\n\r\n" + kS9},
      {"lower case record", JoinLines({kS0, lower, s1b, kS9})},
      {"records after S9", JoinLines({s1a, kS9, s1b, "S2garbage", "no record at all", kS9})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile ktr(".ktr", c.file);
    Rig rig;
    const auto r = rig.Run(SendFile(ktr.path, kFirmware, kDone));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(KtrWire(c.file))) << Describe(r.transcript);
    EXPECT_EQ(r.records, RecordsOf(c.file));
    EXPECT_EQ(r.window.Text("KTR_Status"), kDone);
  }
}

TEST(FirmwareTransfer, RecordAskedForAgainIsSentAgainAndCounted) {
  const std::string file = JoinLines(GoodLines());
  TempFile ktr(".ktr", file);
  Rig rig({"--rp-record", "1x3"});
  // The device asks three times for record 1; a second run starts counting afresh.
  const auto r = rig.Run(SendFile(ktr.path, kFirmware, kDone) +
                         "wait RepeatPageText 3 1\nwait PageNumText 2 1\n" +
                         SendFile(ktr.path, kFirmware, kDone));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, AsRuns(KtrWire(file, Repeating({{1, 3}})) + KtrWire(file))) << Describe(r.transcript);
  EXPECT_EQ(r.records, RecordsOf(file));
  EXPECT_EQ(r.window.Text("RepeatPageText"), "0");
  EXPECT_EQ(r.window.Text("PageNumText"), "2");
}

TEST(FirmwareTransfer, RejectedRecordEndsTheTransferWithoutMPUDone) {
  const std::string file = JoinLines(GoodLines());
  TempFile ktr(".ktr", file);
  Rig rig({"--er-record", "1"});
  const auto r = rig.Run(SendFile(ktr.path, kFirmware, ".ktr File Checksum Error"));
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  EXPECT_EQ(r.transcript, AsRuns(KtrWire(file, Rejecting(1)))) << Describe(r.transcript);
  EXPECT_EQ(r.ToDevice().find("MPUDone"), std::string::npos);
  EXPECT_EQ(r.window.Text("KTR_Status"), "Loading .ktr File");
  EXPECT_EQ(r.window.Text("PageNumText"), "1");
  EXPECT_EQ(r.window.Bar(), "0/1400");
  ExpectControlsBack(r.window);
}

// A damaged file is found before the erase: nothing reaches the device.
TEST(FirmwareTransfer, DamagedFileSendsNothing) {
  const std::string noS = ".ktr No 'S' Error", bad = ".ktr File Error";
  const std::string good = S1(0x300, 7);
  std::string badDigit = S1(0x320, 8), badSum = S1(0x340, 9);
  badDigit[20] = 'G';
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string file;
    std::string status;
  } cases[] = {
      {"short record", JoinLines({kS0, good, S1(0x320, 8).substr(0, 72), kS9}), bad},
      {"long record", JoinLines({kS0, good, S1(0x320, 8) + "00", kS9}), bad},
      {"S2 record", JoinLines({kS0, good, SRecord('2', 0x3203, std::string(31, 'x')), kS9}), bad},
      {"no S9 record", JoinLines({kS0, good, S1(0x320, 8)}), bad},
      {"bad hex digit", JoinLines({kS0, good, badDigit, kS9}), bad},
      {"bad record checksum", JoinLines({kS0, good, badSum, kS9}), bad},
      {"count other than 23", JoinLines({kS0, good, SRecord('1', 0x320, std::string(16, 'y')), kS9}), bad},
      {"missing S", JoinLines({kS0, good, S1(0x320, 8).substr(1), kS9}), noS},
      {"text before a record", JoinLines({kS0, good, std::string(" ").append(S1(0x320, 8)), kS9}), noS},
      {"empty file", "", bad},
      {"no data records", JoinLines({kS0, kS9}), bad},  // would leave the device erased
      {"S9 alone", JoinLines({kS9}), bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile ktr(".ktr", c.file);
    Rig rig;
    const auto r = rig.Run(SendFile(ktr.path, kFirmware, c.status, 5));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, Runs{}) << Describe(r.transcript);
    EXPECT_EQ(r.window.Bar(), "0/100");  // not even the erase began
    ExpectControlsBack(r.window);
  }
}

// A device that stops answering: the wait gives up, nothing more is sent, the
// window stays usable.
TEST(FirmwareTransfer, SilentDeviceEndsTheTransferAfterTheTimeOut) {
  const std::string file = JoinLines(GoodLines());
  const struct {
    const char* silentFrom;
    std::size_t step;  // in KtrWire: the erase 0, then per record announce, header, record
    const char* ktrStatus;
  } cases[] = {{"erase", 0, ""}, {"mpuheader:0", 2, "Loading .ktr File"}, {"mpudata:1", 6, "Loading .ktr File"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silentFrom);
    TempFile ktr(".ktr", file);
    Rig rig({"--silent-from", c.silentFrom});
    const auto r = rig.Run("timeouts 1 1\n" + SendFile(ktr.path, kFirmware, ".ktr No Reply Error"), false);
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, AsRuns(UpTo(KtrWire(file), c.step))) << Describe(r.transcript);
    EXPECT_EQ(r.window.Text("KTR_Status"), c.ktrStatus);
    EXPECT_EQ(r.window.Bar().substr(0, 2), "0/");
    ExpectControlsBack(r.window);
  }
}

TEST(FirmwareTransfer, FileThatCannotBeOpenedSendsNothing) {
  const std::string folder = TempPath("-folder.ktr");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {TempPath("-missing.ktr"), folder}) {
    SCOPED_TRACE(path);
    Rig rig;
    const auto r = rig.Run(SendFile(path, kFirmware, "Error Opening .ktr File"));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.transcript, Runs{}) << Describe(r.transcript);
    EXPECT_EQ(r.window.Bar(), "0/100");
    ExpectControlsBack(r.window);
  }
  rmdir(folder.c_str());
}

}  // namespace
#endif
