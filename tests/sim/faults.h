// Faults to inject: which steps go silent, hang up, get no reply, a doubled
// reply, extra lines around the reply or stop the reading of input, and which
// records or pages are answered "RP OK" / "ER OK" although they are good.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktrsim {

// A step is one point where the device answers (or would answer).
enum class StepKind {
  Erase,       // reply to MPUFileE
  MpuRec,      // reply to MPURec
  MpuHeader,   // reply to the two record header bytes
  MpuData,     // reply to the record characters and their sum
  FpgaFile,    // reply to FPGAFile
  FpgaPage,    // reply to FPGAPage
  FpgaHeader,  // reply to the page header
  FpgaData,    // reply to the page bytes and their sum
  Command,     // reply to any other command line
};
inline constexpr int kStepKinds = 9;

std::string_view stepName(StepKind kind);

// KIND[:N]. Without N the step matches the first time its kind occurs.
struct StepRef {
  StepKind kind = StepKind::Command;
  std::optional<long> index;
};

// N[xK]: record or page N, K times in a row.
struct Repeat {
  long index = 0;
  long times = 1;
};

// STEP=TEXT[@MS]: a line of the device's own, besides the step's reply.
struct ExtraLine {
  StepRef step;
  std::string text;  // sent followed by CR LF
  long delayMs = 0;  // after the reply; 0: in the same write
};
inline constexpr long kMaxLineDelayMs = 2'147'483'647;

// Parsers for the command line; nullopt on bad text.
std::optional<StepRef> parseStep(std::string_view text);
std::optional<Repeat> parseRepeat(std::string_view text);
// STEP=TEXT, or with `delayed` STEP=TEXT[@MS], where @MS is taken from the
// last '@' only if all digits follow it. TEXT holds no CR or LF.
std::optional<ExtraLine> parseExtraLine(std::string_view text, bool delayed);

class Faults {
 public:
  // NoReply: the step takes effect but is not answered.
  enum class Action { Answer, NoReply, Silent, HangUp };
  // What the device does at one step.
  struct Plan {
    Action action = Action::Answer;
    bool twice = false;        // the reply line goes out twice, in one write
    bool stopReading = false;  // no more input is read after this step
    std::vector<ExtraLine> before, after;  // lines around the reply, in the order given
  };

  std::vector<StepRef> silentFrom;
  std::vector<StepRef> hangUpAt;
  std::vector<StepRef> noReply;
  std::vector<StepRef> extraReply;
  std::vector<StepRef> stopReadingAt;
  std::vector<ExtraLine> lineBefore, lineAfter;
  std::vector<Repeat> rpRecord, erRecord, rpPage;

  // Called once per step the device reaches. `unit` is the record or page
  // index for the transfer steps; erase, fpgafile and command steps are
  // counted here instead, over the whole run of the simulator. Each step
  // entry fires once. At one step a hang-up overrides everything else, and
  // silence or no reply override a doubled reply and the extra lines.
  Plan onStep(StepKind kind, long unit);

  // For a good record or page: the reply forced by --rp-record, --er-record or
  // --rp-page, if one still has repeats left (it uses one up).
  std::optional<std::string_view> dataReply(StepKind kind, long unit);

 private:
  std::array<long, kStepKinds> seen_{};
  std::vector<bool> silentFired_, hangUpFired_, noReplyFired_, extraReplyFired_, stopReadingFired_;
  std::vector<bool> lineBeforeFired_, lineAfterFired_;
  std::vector<long> rpRecordUsed_, erRecordUsed_, rpPageUsed_;
};

}  // namespace ktrsim
