// A device that takes its time over every answer. Should it say one word too many,
// every later answer belongs to the step before, and its answer to the last step
// comes as late as its answer time after the program's last write: the transfer
// must wait for it before it ends, and never show "Done".
#ifdef KTR_SIM_PATH  // built only with the simulator
#include "tests/e2e/transfer_support.h"

namespace {

using namespace xfer;

struct Row {
  const char* name;
  const Kind* kind;
  int delayMs;                       // every answer this late
  std::vector<std::string> options;  // extra lines and what the device asks for
  bool done;                         // the device takes everything: "Load Done"
};

// Four records or pages, so that a slow device's run stays short.
std::string FileOf(const Kind& kind) { return kind.firmware ? KtrFile(4) : BinBytes(4 * 256 - 48); }

// The steps: 0 the erase, then per record or page n its announce (3n + 1), header
// and data. An extra "OK" MS ms after a step's answer is taken for the next step's;
// after an odd step the program's last wait is the short one, so the device's last
// answer comes well after it.
const Row kRows[] = {
    {"KtrDevice150ExtraAfterAnEarlyStepRejectsTheLast", &kFirmwareKind, 150,
     {"--line-after", "mpudata:0=OK@10", "--er-record", "3"}, false},
    {"KtrDevice150ExtraAfterAMiddleStepRejectsTheLast", &kFirmwareKind, 150,
     {"--line-after", "mpurec:2=OK@30", "--er-record", "3"}, false},
    {"KtrDevice400ExtraAfterAnEarlyStepRejectsTheLast", &kFirmwareKind, 400,
     {"--line-after", "mpurec:1=OK@200", "--er-record", "3"}, false},
    {"KtrDevice400ExtraAfterAMiddleStepRejectsTheLast", &kFirmwareKind, 400,
     {"--line-after", "mpudata:2=OK@150", "--er-record", "3"}, false},
    {"KtrDevice400ThreeExtrasRejectsTheLast", &kFirmwareKind, 400,
     {"--line-after", "mpuheader:1=OK@10", "--line-after", "mpuheader:1=OK@20", "--line-after",
      "mpuheader:1=OK@30", "--er-record", "3"}, false},
    {"BinDevice150ExtraAfterAnEarlyStepAsksForTheLastAgain", &kConfigKind, 150,
     {"--line-after", "fpgadata:0=OK@10", "--rp-page", "3"}, false},
    {"BinDevice150ExtraAfterAMiddleStepAsksForTheLastAgain", &kConfigKind, 150,
     {"--line-after", "fpgapage:2=OK@30", "--rp-page", "3"}, false},
    {"BinDevice400ExtraAfterAnEarlyStepAsksForTheLastAgain", &kConfigKind, 400,
     {"--line-after", "fpgapage:1=OK@200", "--rp-page", "3"}, false},
    {"BinDevice400ExtraAfterAMiddleStepAsksForTheLastAgain", &kConfigKind, 400,
     {"--line-after", "fpgadata:2=OK@150", "--rp-page", "3"}, false},
    {"BinDevice400ThreeExtrasAsksForTheLastAgain", &kConfigKind, 400,
     {"--line-after", "fpgaheader:1=OK@10", "--line-after", "fpgaheader:1=OK@20", "--line-after",
      "fpgaheader:1=OK@30", "--rp-page", "3"}, false},
    {"KtrDevice400TakesEverything", &kFirmwareKind, 400, {}, true},
    {"BinDevice400TakesEverything", &kConfigKind, 400, {}, true},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SlowDevice : public testing::TestWithParam<Row> {};

// The time-outs are long: a transfer that stops must stop by what the device said.
TEST_P(SlowDevice, LoadDoneOnlyWhenTheDeviceHasEveryRecordOrPage) {
  const Row& row = GetParam();
  const Kind& kind = *row.kind;
  const std::string bytes = FileOf(kind);
  TempFile file(kind.ext, bytes);
  auto options = row.options;
  options.insert(options.begin(), {"--reply-delay-ms", std::to_string(row.delayMs)});
  SCOPED_TRACE(testing::PrintToString(options));
  Rig rig(options);
  const std::string doneLabel = kind.firmware ? "KTR_Status" : "Bin_Status";
  if (row.done) {
    const auto r = rig.Run("timeouts 60 60\n" + SendFile(file.path, kind.firmware, kind.done, 60));
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    EXPECT_EQ(r.window.Text(doneLabel), kind.done);
    EXPECT_EQ(r.transcript, AsRuns(kind.WireOf(bytes))) << Describe(r.transcript);
    EXPECT_EQ(kind.Kept(r), kind.Kept(bytes));
    return;
  }
  const auto r = rig.Run("timeouts 60 60\n" + kind.Choose(file.path) + "wait " + kind.thread + " False 60\n", false);
  ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
  // The device may have shown the shift by an "ER OK" in a record's wait.
  const std::string status = r.window.Text("StatusText");
  EXPECT_TRUE(status == kind.noReply || (kind.firmware && status == ".ktr File Checksum Error")) << status;
  EXPECT_NE(r.window.Text(doneLabel), kind.done);
  EXPECT_EQ(r.ToDevice().find("MPUDone"), std::string::npos) << Describe(r.transcript);
  EXPECT_EQ(r.window.Bar().substr(0, 2), "0/");
  ExpectControlsBack(r.window);
}

INSTANTIATE_TEST_SUITE_P(Rows, SlowDevice, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
#endif
