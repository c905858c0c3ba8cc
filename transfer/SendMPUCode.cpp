// Sends the chosen firmware file to the device: every S1 record as its 70
// characters, announced by "MPURec", described by a two-byte header and followed
// by a one-byte sum, each step paced on the device's "OK".
#include "transfer/SendMPUCode.h"

#include <memory>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "transfer/KtrCheck.h"
#include "transfer/Transfer.h"

using namespace transfer;

namespace {

Window1& W() { return Window1::Instance(); }

// The two characters of a record's count field, in file order.
String ReadCountDigits(BinaryStream& stream) {
  String digits = ChrB(stream.ReadUInt8());
  digits += ChrB(stream.ReadUInt8());
  return digits;
}

const char* const kNoReply = ".ktr No Reply Error";

int Await(std::initializer_list<const char*> accepted, Wait kind = Wait::Step) {
  return WaitForReply(accepted, kind, kNoReply);
}

bool Transmitted() { return XmitWait(kNoReply); }

bool Send(const String& bytes) { return Write(bytes, kNoReply); }

// The file was checked before the erase, so what no longer reads right was written
// meanwhile (a save truncates the file first): that is what the user is told.
void ShowFileFault(BinaryStream& stream, const char* fault) {
  Show(&Window1::StatusText, stream.Changed() ? ".ktr File Changed Error" : fault);
}

enum class Record { Sent, Stop };

// Reads and sends one S1 record (its "S1" is read); the stream stands at its count.
Record SendRecord(BinaryStream& stream, MemoryBlock& record, std::uint64_t recordStart, std::uint16_t& recordNumber,
                  std::uint16_t& repeats, const String& mpuRec) {
  const String digits = ReadCountDigits(stream);
  const auto count = static_cast<std::int32_t>(Val("&h" + digits));
  std::uint8_t sum = 0;
  Show(&Window1::PageNumText, Str(std::int64_t{recordNumber}));
  const std::uint8_t lastIndex = 69;
  std::uint8_t text[70];
  for (int i = 0; i <= lastIndex; ++i) {
    record.Byte(static_cast<std::size_t>(i), stream.ReadUInt8());
    text[i] = record.Byte(static_cast<std::size_t>(i));
    sum = static_cast<std::uint8_t>(sum + text[i]);
    RuntimeBackgroundTask();
  }
  // A record that no longer reads right is never sent; nor is one of a file written
  // to meanwhile, whose records may no longer belong together.
  if (stream.Changed() || !IsHexDigit(static_cast<std::uint8_t>(digits[0])) ||
      !IsHexDigit(static_cast<std::uint8_t>(digits[1])) || !IsValidS1Text(text, count)) {
    ShowFileFault(stream, ".ktr File Error");
    return Record::Stop;
  }
  Show(&Window1::ChecksumText, Str(std::int64_t{sum}));
  SetBarValue(recordNumber);

  if (!Send(mpuRec) || !Transmitted() || Await({"OK"}) < 0) return Record::Stop;
  if (!Send(ChrB(count * 2)) || !Send(ChrB(lastIndex)) || Await({"OK"}) < 0) return Record::Stop;
  if (!Send(record.StringValue(0, lastIndex + 1u)) || !Transmitted() || !Send(ChrB(sum))) return Record::Stop;
  switch (Await({"RP OK", "ER OK", "OK"})) {
    case 0:  // the device asks for the same record again
      stream.Position(recordStart);
      ++repeats;
      Show(&Window1::RepeatPageText, Str(std::int64_t{repeats}));
      return Record::Sent;
    case 1:
      Show(&Window1::StatusText, ".ktr File Checksum Error");
      return Record::Stop;
    case 2:
      ++recordNumber;
      return Record::Sent;
    default:
      return Record::Stop;
  }
}

// The record loop: skips line ends and S0 records, sends S1 records, ends at S9.
void SendRecords(BinaryStream& stream) {
  const String CR = Chr(13), LF = Chr(10);
  MemoryBlock record(256);
  const String mpuRec = "MPURec" + CR;
  std::uint16_t recordNumber = 0;
  std::uint16_t repeats = 0;
  Show(&Window1::RepeatPageText, Str(std::int64_t{repeats}));
  for (;;) {
    if (stream.Eof()) {  // the check found an S9 record
      ShowFileFault(stream, ".ktr File Error");
      return;
    }
    const std::uint64_t recordStart = stream.Position();
    String c = ChrB(stream.ReadUInt8());
    while (SameText(c, CR) || SameText(c, LF)) {
      c = ChrB(stream.ReadUInt8());
      RuntimeBackgroundTask();
    }
    if (!SameText(c, "S")) {
      ShowFileFault(stream, ".ktr No 'S' Error");
      return;
    }
    c = ChrB(stream.ReadUInt8());
    if (SameText(c, "0")) {
      const String digits = ReadCountDigits(stream);
      const auto count = static_cast<std::int32_t>(Val("&h" + digits));
      stream.Position(stream.Position() + 2u * static_cast<std::uint64_t>(count));
    } else if (SameText(c, "9")) {
      // The device's last answer must be the one taken: nothing more may follow it.
      if (!Quiet(W().SendMPUCode1(), kNoReply) || !Send("MPUDone" + CR) || !Transmitted()) return;
      Show(&Window1::StatusText, ".ktr File Load Done");
      Show(&Window1::KTR_Status, ".ktr File Load Done");
      return;
    } else if (SameText(c, "1")) {
      if (SendRecord(stream, record, recordStart, recordNumber, repeats, mpuRec) == Record::Stop) return;
    } else {
      ShowFileFault(stream, ".ktr File Error");
      return;
    }
    RuntimeBackgroundTask();
  }
}

void Load(BinaryStream& stream) {
  const String CR = Chr(13);
  W().CancelPB().Enabled(false);
  Show(&Window1::ChecksumText, "");
  Show(&Window1::PageNumText, "");

  const KtrFault fault = CheckKtrFile(stream, [] { RuntimeBackgroundTask(); });
  if (fault != KtrFault::None) {
    Show(&Window1::StatusText, KtrFaultText(fault));
    return;
  }
  stream.Position(0);
  if (stream.Changed()) {
    Show(&Window1::StatusText, ".ktr File Changed Error");
    return;
  }

  WriteFirst("MPUFileE" + CR);
  if (!Transmitted()) return;
  Show(&Window1::StatusText, "Erasing .ktr ROM");
  SetBarMaximum(0);
  if (Await({"OK"}, Wait::Erase) < 0) return;
  SetBarMaximum(1400);
  Show(&Window1::StatusText, "Loading .ktr File");
  Show(&Window1::KTR_Status, "Loading .ktr File");
  SendRecords(stream);
}

}  // namespace

void SendMPUCode::Event_Run() {
  Show(&Window1::KTR_Status, "");
  Show(&Window1::Bin_Status, "");
  if (!W().f) {
    Show(&Window1::StatusText, "Error Opening .ktr File");
    return;
  }
  std::unique_ptr<BinaryStream> stream;
  try {
    stream = BinaryStream::Open(W().f.get());
    Load(*stream);
  } catch (const IOException&) {
    Show(&Window1::StatusText, "Error Opening .ktr File");
  }
  SetBarValue(0);
  if (stream) stream->Close();
}

void SendMPUCode::Event_UnhandledException(const std::exception& error) {
  Show(&Window1::StatusText, error.what());
  SetBarValue(0);
}
