// Fuzzes the check that a .ktr firmware file passes before anything is sent: it
// must not crash, hang or read past the end, and a file it accepts must be one
// the sender reads through to its S9 record without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transfer/KtrCheck.h"

namespace {

// The file in memory, read as the program reads its stream.
struct MemoryStream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Eof() const { return at >= size; }
  std::uint8_t ReadUInt8() {
    if (at >= size) std::abort();  // the check tests for the end before every read
    return data[at++];
  }
  std::uint64_t Position() const { return at; }
  void Position(std::uint64_t p) {
    if (p > size) std::abort();
    at = static_cast<std::size_t>(p);
  }
};

// The sender's record loop, reading only: true when it reaches an S9 record with
// every S1 record well formed on the way, and at least one of them.
bool SenderReadsThrough(MemoryStream& s) {
  const auto read = [&s]() -> std::uint8_t { return s.Eof() ? 0 : s.data[s.at++]; };
  bool data = false;
  while (!s.Eof()) {
    std::uint8_t c = read();
    while (c == 13 || c == 10) c = read();
    if (!SameText(ChrB(c), "S")) return false;
    const std::uint8_t type = read();
    if (type == '9') return data;
    if (type != '0' && type != '1') return false;
    const std::uint8_t hi = read(), lo = read();
    const int count = static_cast<int>(Val("&h" + ChrB(hi) + ChrB(lo)));
    if (type == '0') {
      s.at = std::min(s.size, s.at + 2 * static_cast<std::size_t>(count));
      continue;
    }
    std::uint8_t text[70];
    for (auto& t : text) t = read();
    if (!transfer::IsHexDigit(hi) || !transfer::IsHexDigit(lo) || !transfer::IsValidS1Text(text, count)) return false;
    data = true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);  // exactly sized: a read past it is caught
  MemoryStream stream{file.data(), file.size()};
  std::size_t yields = 0;
  const transfer::KtrFault fault = transfer::CheckKtrFile(stream, [&yields] { ++yields; });
  if (yields > size + 1) std::abort();  // every yield follows a read
  if (fault == transfer::KtrFault::None) {
    MemoryStream again{file.data(), file.size()};
    if (!SenderReadsThrough(again)) std::abort();
  }
  return 0;
}
