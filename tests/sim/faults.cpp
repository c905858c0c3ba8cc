#include "faults.h"

#include <charconv>

#include "device.h"

namespace ktrsim {

namespace {

constexpr std::string_view kNames[kStepKinds] = {
    "erase", "mpurec", "mpuheader", "mpudata", "fpgafile", "fpgapage", "fpgaheader", "fpgadata", "command",
};

// A whole non-negative decimal number, nothing else.
std::optional<long> parseCount(std::string_view text) {
  long value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool counted(StepKind kind) {
  return kind == StepKind::Erase || kind == StepKind::FpgaFile || kind == StepKind::Command;
}

// Uses up one repeat of the first entry for `unit` that has any left.
bool take(const std::vector<Repeat>& repeats, std::vector<long>& used, long unit) {
  used.resize(repeats.size(), 0);
  for (std::size_t i = 0; i < repeats.size(); ++i) {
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
    if (!ref.index) return std::nullopt;
  }
  return ref;
}

std::optional<Repeat> parseRepeat(std::string_view text) {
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

bool Faults::fire(std::vector<StepRef>& refs, std::vector<bool>& fired, StepKind kind, long index) {
  fired.resize(refs.size(), false);
  bool hit = false;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (fired[i] || refs[i].kind != kind) continue;
    if (refs[i].index && *refs[i].index != index) continue;
    fired[i] = true;
    hit = true;
  }
  return hit;
}

Faults::Plan Faults::onStep(StepKind kind, long unit) {
  long index = unit;
  if (counted(kind)) index = seen_[static_cast<int>(kind)]++;
  // All are checked so that each matching entry is used up exactly once.
  bool silent = fire(silentFrom, silentFired_, kind, index);
  bool hangUp = fire(hangUpAt, hangUpFired_, kind, index);
  bool skip = fire(noReply, noReplyFired_, kind, index);
  Plan plan;
  plan.twice = fire(extraReply, extraReplyFired_, kind, index);
  plan.stopReading = fire(stopReadingAt, stopReadingFired_, kind, index);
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
    if (take(rpRecord, rpRecordUsed_, unit)) return text::kRepeat;
    if (take(erRecord, erRecordUsed_, unit)) return text::kError;
  } else if (kind == StepKind::FpgaData) {
    if (take(rpPage, rpPageUsed_, unit)) return text::kRepeat;
  }
  return std::nullopt;
}

}  // namespace ktrsim
