// Sends the chosen configuration file to the device in pages of up to 256 bytes,
// each announced by "FPGAPage", described by a two-byte header and followed by a
// one-byte sum, each step paced on the device's "OK".
#include "transfer/SendConfigFile.h"

#include <memory>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "transfer/Transfer.h"

using namespace transfer;

namespace {

Window1& W() { return Window1::Instance(); }

const char* const kNoReply = ".bin No Reply Error";

int Await(std::initializer_list<const char*> accepted, Wait kind = Wait::Step) {
  return WaitForReply(accepted, kind, kNoReply);
}

bool Transmitted() { return XmitWait(kNoReply); }

bool Send(const String& bytes) { return Write(bytes, kNoReply); }

// Returns true when every page was sent.
bool Load(BinaryStream& stream) {
  const String CR = Chr(13);
  const String fpgaPage = "FPGAPage" + CR;
  MemoryBlock page(256);
  W().CancelPB().Enabled(false);
  Show(&Window1::ChecksumText, "");
  Show(&Window1::PageNumText, "");

  WriteFirst("FPGAFile" + CR);
  if (!Transmitted()) return false;
  Show(&Window1::StatusText, "Erasing .bin ROM");
  SetBarMaximum(0);
  if (Await({"OK"}, Wait::Erase) < 0) return false;
  SetBarMaximum(829);
  Show(&Window1::StatusText, "Loading .bin File");
  Show(&Window1::Bin_Status, "Loading .bin File ");

  std::uint16_t pageNumber = 0, repeats = 0;
  std::uint8_t pageByte = 0;
  Show(&Window1::RepeatPageText, Str(std::int64_t{repeats}));
  while (!stream.Eof()) {
    std::uint8_t sum = 0, lastIndex = 0;
    const std::uint64_t pageStart = stream.Position();
    Show(&Window1::PageNumText, Str(std::int64_t{pageNumber}));
    for (int i = 0; i <= 255; ++i) {
      page.Byte(static_cast<std::size_t>(i), stream.ReadUInt8());
      sum = static_cast<std::uint8_t>(sum + page.Byte(static_cast<std::size_t>(i)));
      lastIndex = static_cast<std::uint8_t>(i);
      if (stream.Eof()) break;  // no empty last page
      RuntimeBackgroundTask();
    }
    if (stream.Changed()) {  // written to meanwhile: the pages would not make one image
      Show(&Window1::StatusText, ".bin File Changed Error");
      return false;
    }
    Show(&Window1::ChecksumText, Str(std::int64_t{sum}));
    SetBarValue(pageNumber);

    if (!Send(fpgaPage) || !Transmitted() || Await({"OK"}) < 0) return false;
    if (!Send(ChrB(pageByte)) || !Send(ChrB(lastIndex)) || Await({"OK"}) < 0) return false;
    if (!Send(page.StringValue(0, lastIndex + 1u)) || !Transmitted() || !Send(ChrB(sum))) return false;
    const int reply = Await({"OK", "RP OK"});
    if (reply < 0) return false;
    if (reply == 1) {  // the device asks for the same page again
      stream.Position(pageStart);
      ++repeats;
      Show(&Window1::RepeatPageText, Str(std::int64_t{repeats}));
    } else {
      ++pageNumber;
      ++pageByte;
    }
    RuntimeBackgroundTask();
  }
  if (stream.Changed()) {  // cut short meanwhile: the end came early
    Show(&Window1::StatusText, ".bin File Changed Error");
    return false;
  }
  // The device's last answer must be the one taken: nothing more may follow it.
  return Quiet(W().SendConfigFile1(), kNoReply);
}

}  // namespace

void SendConfigFile::Event_Run() {
  Show(&Window1::Bin_Status, "");
  if (!W().f) {
    Show(&Window1::StatusText, "Error Opening .bin File");
    return;
  }
  std::unique_ptr<BinaryStream> stream;
  bool done = false;
  try {
    stream = BinaryStream::Open(W().f.get());
    done = Load(*stream);
  } catch (const IOException&) {
    Show(&Window1::StatusText, "Error Opening .bin File");
  }
  SetBarValue(0);
  if (done) {
    Show(&Window1::StatusText, ".bin File Load Done");
    Show(&Window1::Bin_Status, ".bin File Load Done");
  }
  if (stream) stream->Close();
}

void SendConfigFile::Event_UnhandledException(const std::exception& error) {
  Show(&Window1::StatusText, error.what());
  SetBarValue(0);
}
