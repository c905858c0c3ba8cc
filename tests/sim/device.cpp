/*
 * Plays the device's side of the serial dialogue one byte at a time. feed dispatches on the parser
 * state: it collects a command line until CR, then a two-byte header, then a data block whose
 * length the header fixes, followed by a sum byte. Before any step takes effect, proceed asks
 * Faults for a plan, which may silence the device or hang it up and so end all input. answer then
 * sends or withholds the reply under that same stored plan, so every answer must follow its own
 * proceed. Finished records and pages are checked for header and sum, and the accepted-unit
 * counters advance only when the reply is OK.
 */
#include "device.h"

#include <cstdio>

namespace ktrsim {

namespace {

// The sum is taken modulo 256. For example, 0xFF plus 0x02 gives 0x101 in the unsigned total, and
// the cast keeps 0x01.
std::uint8_t sumOf(std::string_view bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return static_cast<std::uint8_t>(sum);
}

// Only the low byte is formatted, so 0x146 prints as 0x46. The buffer holds "0x", two digits and
// the terminator.
std::string hexByte(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", value & 0xFF);
  return buf;
}

}  // namespace

void Device::feed(std::uint8_t byte) {
  // Once silent or hung up, every further byte is dropped.
  if (dead_) return;
  switch (state_) {
    case State::Command:
      if (byte == '\r') {
        std::string line;
        // Swapping empties line_ before command runs, so the next line starts fresh whatever state
        // command leaves behind.
        line.swap(line_);
        command(line);
      } else if (byte == '\n') {
        // The program ends commands with CR alone; a stray LF means nothing.
      } else if (line_.size() >= kMaxLine) {
        line_.clear();
        state_ = State::SkipLine;
        if (proceed(StepKind::Command, 0)) answer(StepKind::Command, text::kLineTooLong);
      } else {
        line_.push_back(static_cast<char>(byte));
      }
      break;
    case State::SkipLine:
      // The rest of an overlong line, up to and including its CR, is dropped without any further
      // reply.
      if (byte == '\r') state_ = State::Command;
      break;
    case State::MpuHeader:
    case State::FpgaHeader:
      // headerLen_ was reset to 0 by the command that entered this state, so the two bytes land in
      // order.
      header_[headerLen_++] = byte;
      if (headerLen_ == 2) finishHeader();
      break;
    case State::MpuData:
    case State::FpgaData:
      data_.push_back(static_cast<char>(byte));
      // dataWant_ was fixed by finishHeader and already counts the trailing sum byte.
      if (data_.size() == dataWant_) {
        if (state_ == State::MpuData)
          finishRecord();
        else
          finishPage();
      }
      break;
  }
}

bool Device::proceed(StepKind kind, long unit) {
  // The plan is kept in plan_ because answer, called later for the same step, decides from it
  // whether to reply.
  plan_ = faults_.onStep(kind, unit);
  switch (plan_.action) {
    case Faults::Action::Answer:
    case Faults::Action::NoReply:
      return true;
    case Faults::Action::Silent:
      dead_ = true;
      events_.silenced();
      // A silenced step may also be the one that stops the reading side.
      if (plan_.stopReading) events_.stopReading();
      return false;
    case Faults::Action::HangUp:
      dead_ = true;
      events_.hangUp();
      return false;
  }
  return false;
}

void Device::answer(StepKind kind, std::string_view line) {
  // With NoReply, the step has already taken effect, but only a note goes out. The stop-reading
  // flag below is still honoured.
  if (plan_.action == Faults::Action::NoReply)
    events_.note("no reply to " + std::string(stepName(kind)));
  else
    events_.reply(kind, line, plan_);
  if (plan_.stopReading) events_.stopReading();
}

void Device::command(const std::string& line) {
  // MPUFileE is accepted at any time and restarts the firmware image with a record count of zero.
  if (line == cmd::kMpuFile) {
    if (!proceed(StepKind::Erase, 0)) return;
    transfer_ = Transfer::Firmware;
    records_ = 0;
    events_.firmwareStarted();
    answer(StepKind::Erase, text::kOk);
  } else if (line == cmd::kFpgaFile) {
    if (!proceed(StepKind::FpgaFile, 0)) return;
    transfer_ = Transfer::Config;
    pages_ = 0;
    events_.configStarted();
    answer(StepKind::FpgaFile, text::kOk);
  } else if (line == cmd::kMpuRec && transfer_ == Transfer::Firmware) {
    // The unit is the index of the record about to arrive, that is, how many have been accepted so
    // far.
    if (!proceed(StepKind::MpuRec, records_)) return;
    state_ = State::MpuHeader;
    headerLen_ = 0;
    answer(StepKind::MpuRec, text::kOk);
  } else if (line == cmd::kFpgaPage && transfer_ == Transfer::Config) {
    if (!proceed(StepKind::FpgaPage, pages_)) return;
    state_ = State::FpgaHeader;
    headerLen_ = 0;
    answer(StepKind::FpgaPage, text::kOk);
  } else if (line == cmd::kMpuDone && transfer_ == Transfer::Firmware) {
    // No answer: the image is complete.
    transfer_ = Transfer::None;
    // MPUDone consults no fault step, so no fault entry can target it.
    events_.firmwareDone();
  } else {
    std::string_view reply = text::kUnknownCommand;
    // Transfer commands that arrive outside their transfer get kNoTransfer. Plain commands take
    // their table reply, and anything else, an empty line included, stays kUnknownCommand.
    if (line == cmd::kMpuRec || line == cmd::kFpgaPage || line == cmd::kMpuDone) reply = text::kNoTransfer;
    for (const auto& c : text::kCommands)
      if (line == c.command) reply = c.reply;
    if (proceed(StepKind::Command, 0)) answer(StepKind::Command, reply);
  }
}

void Device::finishHeader() {
  bool firmware = state_ == State::MpuHeader;
  StepKind kind = firmware ? StepKind::MpuHeader : StepKind::FpgaHeader;
  if (!proceed(kind, firmware ? records_ : pages_)) return;
  // The header is checked together with the data; a record always has 70
  // characters, a page last index + 1 bytes. Either is followed by its sum.
  data_.clear();
  // A record is 70 characters plus its sum, 71 bytes. A page header gives its last index, so a
  // second header byte of 255 means 256 bytes plus the sum, 257.
  dataWant_ = (firmware ? kRecordChars : std::size_t{header_[1]} + 1) + 1;
  state_ = firmware ? State::MpuData : State::FpgaData;
  answer(kind, text::kOk);
}

void Device::finishRecord() {
  // The parser goes back to command lines whatever the outcome below.
  state_ = State::Command;
  if (!proceed(StepKind::MpuData, records_)) return;
  std::string_view chars(data_.data(), kRecordChars);
  std::uint8_t want = sumOf(chars);
  std::uint8_t got = static_cast<std::uint8_t>(data_.back());
  std::string_view reply = text::kOk;
  // The header is checked first, then the sum, and only then a forced reply. As a result, a record
  // that fails the checks never uses up a repeat or error entry.
  if (header_[0] != kRecordHeader0 || header_[1] != kRecordHeader1) {
    events_.note("record " + std::to_string(records_) + ": header " + hexByte(header_[0]) + " " +
                 hexByte(header_[1]) + ", expected " + hexByte(kRecordHeader0) + " " + hexByte(kRecordHeader1));
    reply = text::kError;
  } else if (got != want) {
    events_.note("record " + std::to_string(records_) + ": sum " + hexByte(got) + ", expected " + hexByte(want));
    reply = text::kError;
  } else if (auto forced = faults_.dataReply(StepKind::MpuData, records_)) {
    reply = *forced;
  }
  // Only OK advances records_, so a record answered RP OK is sent again under the same index.
  if (reply == text::kOk) {
    events_.recordAccepted(chars);
    ++records_;
  }
  answer(StepKind::MpuData, reply);
}

void Device::finishPage() {
  state_ = State::Command;
  if (!proceed(StepKind::FpgaData, pages_)) return;
  // The page's bytes are everything but the trailing sum byte.
  std::string_view bytes(data_.data(), data_.size() - 1);
  std::uint8_t want = sumOf(bytes);
  std::uint8_t got = static_cast<std::uint8_t>(data_.back());
  // The expected page byte is the page count's low eight bits, so page 256 expects 0x00.
  unsigned pageByte = static_cast<unsigned>(pages_ & 0xFF);
  std::string_view reply = text::kOk;
  // Unlike records, a bad page is answered RP OK and may be sent again rather than ending the
  // transfer.
  if (header_[0] != pageByte) {
    events_.note("page " + std::to_string(pages_) + ": page byte " + hexByte(header_[0]) + ", expected " +
                 hexByte(pageByte));
    reply = text::kRepeat;
  } else if (got != want) {
    events_.note("page " + std::to_string(pages_) + ": sum " + hexByte(got) + ", expected " + hexByte(want));
    reply = text::kRepeat;
  } else if (auto forced = faults_.dataReply(StepKind::FpgaData, pages_)) {
    reply = *forced;
  }
  if (reply == text::kOk) {
    events_.pageAccepted(bytes);
    ++pages_;
  }
  answer(StepKind::FpgaData, reply);
}

}  // namespace ktrsim
