// A device that says more than one answer to a step, or something that is no
// answer, is out of step with the program: nothing it says afterwards can be
// trusted, so the transfer stops there and never shows "Done".
#ifdef KTR_SIM_PATH  // built only with the simulator
#include "tests/e2e/transfer_support.h"

namespace {

using namespace xfer;

// An extra line right before the device's answer, in the same piece: the two
// sides part at that step, and nothing more is sent. The extra line may be any
// answer, before an "RP OK" or "ER OK" as well as before an "OK"; at the last
// record or page it is what the device says last.
TEST(OutOfStep, AnExtraLineBeforeAnAnswerStopsTheTransferAtThatStep) {
  const struct {
    const Kind& kind;
    std::vector<std::string> options;
    const char* extra;  // the line before the answer
    std::size_t step;   // the step of the wire it comes with
    Answers answers;    // what the device asks for
  } cases[] = {
      {kFirmwareKind, {"--rp-record", "3", "--line-before", "mpudata:3=OK"}, "OK", Announce(3) + 2, Repeating({{3, 1}})},
      {kFirmwareKind, {"--rp-record", "7", "--line-before", "mpudata:7=OK"}, "OK", Announce(7) + 2, Repeating({{7, 1}})},
      {kFirmwareKind, {"--er-record", "5", "--line-before", "mpudata:5=OK"}, "OK", Announce(5) + 2, Rejecting(5)},
      {kFirmwareKind, {"--line-before", "mpudata:0=RP OK"}, "RP OK", Announce(0) + 2, {}},
      {kFirmwareKind, {"--line-before", "mpudata:7=RP OK"}, "RP OK", Announce(7) + 2, {}},
      {kFirmwareKind, {"--line-before", "mpuheader:4=RP OK"}, "RP OK", Announce(4) + 1, {}},
      {kFirmwareKind, {"--line-before", "erase=RP OK"}, "RP OK", 0, {}},
      {kConfigKind, {"--rp-page", "0", "--line-before", "fpgadata:0=OK"}, "OK", Announce(0) + 2, Repeating({{0, 1}})},
      {kConfigKind, {"--rp-page", "1", "--line-before", "fpgadata:1=OK"}, "OK", Announce(1) + 2, Repeating({{1, 1}})},
      {kConfigKind, {"--rp-page", "7", "--line-before", "fpgadata:7=OK"}, "OK", Announce(7) + 2, Repeating({{7, 1}})},
      {kConfigKind, {"--line-before", "fpgadata:2=RP OK"}, "RP OK", Announce(2) + 2, {}},
      {kConfigKind, {"--line-before", "fpgapage:6=RP OK"}, "RP OK", Announce(6), {}},
      {kConfigKind, {"--line-before", "fpgafile=RP OK"}, "RP OK", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + " " + testing::PrintToString(c.options));
    ExpectStopsAt(c.kind, c.options, c.answers, c.step, Line(c.extra));
  }
}

// A line that comes some milliseconds after an early answer arrives once the
// program has gone on: it would be taken for the next step's answer, and every
// later answer for the step before. The device's answer to the last step is
// then still to come, so the transfer stops before it would end.
TEST(OutOfStep, ALateExtraLineNeverEndsInDone) {
  const struct {
    const Kind& kind;
    std::string step;                // the line comes 1 ms after this step's answer
    std::string line;                // "OK", or "RP OK"
    std::vector<std::string> fault;  // what the device does besides
    Answers answers;                 // what the device asks for
  } cases[] = {
      {kFirmwareKind, "mpurec:1", "OK", {"--er-record", "7"}, Rejecting(7)},
      {kFirmwareKind, "mpudata:3", "OK", {"--er-record", "7"}, Rejecting(7)},
      {kFirmwareKind, "mpuheader:2", "OK", {}, {}},
      {kFirmwareKind, "erase", "RP OK", {}, {}},
      {kConfigKind, "fpgapage:1", "OK", {"--rp-page", "7"}, Repeating({{7, 1}})},
      {kConfigKind, "fpgadata:4", "OK", {"--rp-page", "7"}, Repeating({{7, 1}})},
      {kConfigKind, "fpgaheader:2", "RP OK", {}, {}},
  };
  for (const auto& c : cases) {
    auto options = c.fault;
    options.insert(options.begin(), {"--line-after", c.step + "=" + c.line + "@1"});
    SCOPED_TRACE(std::string(c.kind.name) + " " + testing::PrintToString(options));
    const auto r = SendUntilStopped(c.kind, options);
    ASSERT_EQ(r.drive.status, 0) << r.drive.out << r.drive.err;
    // Where the program parts from the device depends on when the line comes, and it
    // never sends the end. A late "OK" only puts it ahead: it sends nothing but a part
    // of the transfer the device asked for. A late "RP OK" that comes in a record's or
    // page's wait is taken for the device's own request: that one is sent again.
    Wire wire = c.kind.WireOf(c.kind.sample, c.answers);
    if (wire.back().send == "MPUDone\r") wire.pop_back();
    const std::string asked = ToDevice(wire), sent = r.ToDevice();
    EXPECT_EQ(sent.find("MPUDone\r"), std::string::npos) << Describe(r.transcript);
    if (c.line == "OK") {
      EXPECT_EQ(sent, asked.substr(0, sent.size())) << Describe(r.transcript);
    }
    ExpectStopped(r, c.kind);
  }
}

}  // namespace
#endif
