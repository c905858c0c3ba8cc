/*
 * Parses the fault options and decides the fault plan for each device step. onStep numbers the
 * step, using its own per-kind counter for erase, fpgafile and command steps and the caller's unit
 * for the others. It then fires every matching entry of each list that has not fired yet, so each
 * entry takes effect at most once; hanging up outranks silence, which outranks withholding the
 * reply. dataReply separately uses up forced repeat or error answers for records and pages, each
 * entry a given number of times.
 */
#include "faults.h"

#include <charconv>

#include "device.h"

namespace ktrsim {

namespace {

// Indexed by the StepKind value: both stepName and parseStep depend on this order matching the
// enumeration.
constexpr std::string_view kNames[kStepKinds] = {
    "erase", "mpurec", "mpuheader", "mpudata", "fpgafile", "fpgapage", "fpgaheader", "fpgadata", "command",
};

// A whole non-negative decimal number, nothing else.
std::optional<long> parseCount(std::string_view text) {
  long value = 0;
  // Requiring a leading digit rejects an empty text and a sign, which from_chars would otherwise
  // accept as a minus.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must consume the whole text, so "12a" is rejected. An out-of-range number also fails
  // here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool counted(StepKind kind) {
  // For these kinds the device passes no meaningful unit, so onStep counts their occurrences
  // itself.
  return kind == StepKind::Erase || kind == StepKind::FpgaFile || kind == StepKind::Command;
}

const StepRef& stepOf(const StepRef& ref) { return ref; }
const StepRef& stepOf(const ExtraLine& line) { return line.step; }

// Marks every entry not fired yet that matches the step as fired, handing
// each to `hit` in the order given.
template <class Entry, class Hit>
void fire(const std::vector<Entry>& entries, std::vector<bool>& fired, StepKind kind, long index, Hit hit) {
  // The flags grow to match the entries, and new entries start out unfired.
  fired.resize(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StepRef& ref = stepOf(entries[i]);
    if (fired[i] || ref.kind != kind) continue;
    // An entry without an index matches the first step of its kind. Its fired flag then keeps it
    // from matching again.
    if (ref.index && *ref.index != index) continue;
    fired[i] = true;
    hit(entries[i]);
  }
}

bool fire(const std::vector<StepRef>& refs, std::vector<bool>& fired, StepKind kind, long index) {
  bool any = false;
  fire(refs, fired, kind, index, [&](const StepRef&) { any = true; });
  return any;
}

// Uses up one repeat of the first entry for `unit` that has any left.
bool take(const std::vector<Repeat>& repeats, std::vector<long>& used, long unit) {
  used.resize(repeats.size(), 0);
  for (std::size_t i = 0; i < repeats.size(); ++i) {
    // Two entries for the same unit are used up one after the other, in list order.
    if (repeats[i].index == unit && used[i] < repeats[i].times) {
      ++used[i];
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view stepName(StepKind kind) { return kNames[static_cast<int>(kind)]; }

std::optional<StepRef> parseStep(std::string_view text) {
  // Accepts "name" or "name:index". Without a colon, no index is parsed.
  auto colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  StepRef ref;
  bool known = false;
  for (int k = 0; k < kStepKinds; ++k) {
    if (kNames[k] == name) {
      ref.kind = static_cast<StepKind>(k);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  if (colon != std::string_view::npos) {
    ref.index = parseCount(text.substr(colon + 1));
    // A colon followed by nothing, or by a non-number, rejects the whole reference.
    if (!ref.index) return std::nullopt;
  }
  return ref;
}

std::optional<Repeat> parseRepeat(std::string_view text) {
  // "3x2" means unit 3 twice. Without an x, only the index is set, and an explicit count must be
  // at least 1.
  auto x = text.find('x');
  Repeat r;
  auto index = parseCount(text.substr(0, x));
  if (!index) return std::nullopt;
  r.index = *index;
  if (x != std::string_view::npos) {
    auto times = parseCount(text.substr(x + 1));
    if (!times || *times < 1) return std::nullopt;
    r.times = *times;
  }
  return r;
}

std::optional<ExtraLine> parseExtraLine(std::string_view text, bool delayed) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto step = parseStep(text.substr(0, eq));
  if (!step) return std::nullopt;
  ExtraLine line{*step, std::string(text.substr(eq + 1)), 0};
  // A trailing "@digits" is a delay only when a delay is allowed and everything after the last @
  // is digits. For example, "mpurec:2=hi@50" gives the text "hi" and 50 ms, while "a@b" keeps its
  // @.
  auto at = line.text.rfind('@');
  if (delayed && at != std::string::npos && at + 1 < line.text.size() &&
      line.text.find_first_not_of("0123456789", at + 1) == std::string::npos) {
    auto ms = parseCount(std::string_view(line.text).substr(at + 1));
    if (!ms || *ms > kMaxLineDelayMs) return std::nullopt;
    line.delayMs = *ms;
    line.text.resize(at);
  }
  // The text is rejected if it contains CR or LF, since the device adds CR LF to every line
  // itself.
  if (line.text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return line;
}

Faults::Plan Faults::onStep(StepKind kind, long unit) {
  long index = unit;
  // Post-increment numbers counted steps from 0, so the first command is command:0.
  if (counted(kind)) index = seen_[static_cast<int>(kind)]++;
  // All are checked so that each matching entry is used up exactly once.
  bool silent = fire(silentFrom, silentFired_, kind, index);
  bool hangUp = fire(hangUpAt, hangUpFired_, kind, index);
  bool skip = fire(noReply, noReplyFired_, kind, index);
  Plan plan;
  plan.twice = fire(extraReply, extraReplyFired_, kind, index);
  plan.stopReading = fire(stopReadingAt, stopReadingFired_, kind, index);
  fire(lineBefore, lineBeforeFired_, kind, index, [&](const ExtraLine& l) { plan.before.push_back(l); });
  fire(lineAfter, lineAfterFired_, kind, index, [&](const ExtraLine& l) { plan.after.push_back(l); });
  // When several lists matched, only the strongest action applies, but every matched entry has
  // already been used up.
  if (hangUp)
    plan.action = Action::HangUp;
  else if (silent)
    plan.action = Action::Silent;
  else if (skip)
    plan.action = Action::NoReply;
  return plan;
}

std::optional<std::string_view> Faults::dataReply(StepKind kind, long unit) {
  if (kind == StepKind::MpuData) {
    // For records, repeat entries are tried before error entries. Pages can only be forced to
    // repeat.
    if (take(rpRecord, rpRecordUsed_, unit)) return text::kRepeat;
    if (take(erRecord, erRecordUsed_, unit)) return text::kError;
  } else if (kind == StepKind::FpgaData) {
    if (take(rpPage, rpPageUsed_, unit)) return text::kRepeat;
  }
  return std::nullopt;
}

}  // namespace ktrsim
