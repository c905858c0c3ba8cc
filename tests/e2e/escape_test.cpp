// The escaping shared by ktr-drive's output and scripts.
#include <gtest/gtest.h>

#include "tests/drive/escape.h"

namespace {

using ktrdrive::Escape;
using ktrdrive::Unescape;

// Each pair must escape to the right-hand text and unescape back to the raw one. Printable text
// stays as it is and backslash is doubled. CR, LF and tab get their named escapes. Other bytes
// below 0x20, and from 0x7F up, become \x with two uppercase hex digits.
TEST(Escape, ControlBytesAndBackslashBecomeEscapesAndComeBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"KTR-3600 Version 2.10", "KTR-3600 Version 2.10"},
      {"OK\r\n", "OK\\r\\n"},
      {"a\tb", "a\\tb"},
      {"C:\\dir", "C:\\\\dir"},
      {std::string("\0\x1b\x7f\x80\xff", 5), "\\x00\\x1B\\x7F\\x80\\xFF"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) {
    EXPECT_EQ(Escape(raw), escaped);
    EXPECT_EQ(Unescape(escaped), raw) << escaped;
  }
  // Escape writes uppercase hex, but Unescape also accepts lowercase.
  EXPECT_EQ(Unescape("\\x7f\\x0a"), std::string("\x7f\n"));  // lowercase hex too
}

TEST(Escape, MalformedEscapesAreRejected) {
  // Unescape fails on a lone or trailing backslash, an unknown letter, \x with fewer than two hex
  // digits, and \0.
  for (const char* text : {"\\", "end\\", "\\q", "\\x", "\\x4", "\\xZ1", "\\0"})
    EXPECT_FALSE(Unescape(text)) << text;
}

}  // namespace
