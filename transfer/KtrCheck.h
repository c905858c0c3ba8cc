#pragma once
// The check of a firmware (.ktr) file before anything is sent: the file is read as
// the sender reads it, up to its first S9 record, so that a damaged file never
// leaves the device erased and half-written.
#include <cstdint>

#include "platform/Strings.h"
#include "transfer/Transfer.h"

namespace transfer {

enum class KtrFault { None, NoS, FileError };

// The status text of a fault, as the sender shows it.
inline const char* KtrFaultText(KtrFault fault) {
  return fault == KtrFault::NoS ? ".ktr No 'S' Error" : ".ktr File Error";
}

// Stream: Eof(), ReadUInt8(), Position() get and set. Yield is called once per byte.
// A record begins with "S" after any line ends; its type is 0, 1 or 9; an S1 record
// has the count 23 and exactly 70 hexadecimal digits with a right checksum, then a
// line end or the end of the file; an S9 record must come.
template <class Stream, class Yield>
KtrFault CheckKtrFile(Stream& s, Yield yield) {
  const auto next = [&s](std::uint8_t& c) {
    if (s.Eof()) return false;
    c = s.ReadUInt8();
    return true;
  };
  for (;;) {
    std::uint8_t c = 0;
    if (!next(c)) return KtrFault::FileError;  // ended before its S9 record
    while (c == 13 || c == 10) {
      if (!next(c)) return KtrFault::FileError;
      yield();
    }
    if (!SameText(ChrB(c), "S")) return KtrFault::NoS;
    std::uint8_t type = 0;
    if (!next(type)) return KtrFault::FileError;
    if (type == '9') return KtrFault::None;
    if (type != '0' && type != '1') return KtrFault::FileError;
    std::uint8_t digits[2];
    if (!next(digits[0]) || !next(digits[1]) || !IsHexDigit(digits[0]) || !IsHexDigit(digits[1]))
      return KtrFault::FileError;
    const int count = static_cast<int>(Val("&h" + ChrB(digits[0]) + ChrB(digits[1])));
    if (type == '0') {
      for (int i = 0; i < 2 * count; ++i)
        if (!next(c)) return KtrFault::FileError;
    } else {
      std::uint8_t text[70];
      for (auto& t : text) {
        if (!next(t)) return KtrFault::FileError;
        yield();
      }
      if (!IsValidS1Text(text, count)) return KtrFault::FileError;
      if (!s.Eof()) {
        const auto at = s.Position();
        c = s.ReadUInt8();
        s.Position(at);
        if (c != 13 && c != 10) return KtrFault::FileError;  // a longer record than its count says
      }
    }
    yield();
  }
}

}  // namespace transfer
