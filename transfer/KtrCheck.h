#pragma once
// The check of a firmware (.ktr) file before anything is sent: the file is read as
// the sender reads it, up to its first S9 record, so that a damaged file never
// leaves the device erased and half-written.
#include <cstdint>

#include "platform/Strings.h"

namespace transfer {

inline bool IsHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The 70 characters of an S1 record of count 0x23 (address, data, checksum): all
// hexadecimal digits, and the count, address, data and checksum bytes add up to FF.
inline bool IsValidS1Text(const std::uint8_t* text, int count) {
  if (count != 0x23) return false;
  const auto value = [](std::uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  unsigned sum = static_cast<unsigned>(count);
  for (int i = 0; i < 70; i += 2) {
    if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) return false;
    sum += static_cast<unsigned>(value(text[i]) * 16 + value(text[i + 1]));
  }
  return (sum & 0xFF) == 0xFF;
}

enum class KtrFault { None, NoS, FileError };

// The status text of a fault, as the sender shows it.
inline const char* KtrFaultText(KtrFault fault) {
  return fault == KtrFault::NoS ? ".ktr No 'S' Error" : ".ktr File Error";
}

// Stream: Eof(), ReadUInt8(), Position() get and set. Yield is called once per byte.
// A record begins with "S" after any line ends; its type is 0, 1 or 9; an S1 record
// has the count 23 and exactly 70 hexadecimal digits with a right checksum, then a
// line end or the end of the file; an S9 record must come, after at least one S1
// record (a file without data would leave the device erased and empty).
template <class Stream, class Yield>
KtrFault CheckKtrFile(Stream& s, Yield yield) {
  const auto next = [&s](std::uint8_t& c) {
    if (s.Eof()) return false;
    c = s.ReadUInt8();
    return true;
  };
  bool data = false;  // an S1 record was seen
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
    if (type == '9') return data ? KtrFault::None : KtrFault::FileError;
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
      data = true;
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
