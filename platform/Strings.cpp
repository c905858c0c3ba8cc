/*
 * String helpers where one char is one byte: number and character-code conversions, and a
 * comparison that ignores ASCII case.
 */
#include "platform/Strings.h"

#include <cctype>
#include <charconv>

String Chr(int code) { return String(1, static_cast<char>(code & 0xFF)); }

String ChrB(int value) { return String(1, static_cast<char>(value & 0xFF)); }

// The first byte as 0 to 255, or -1 for an empty string.
int Asc(const String& s) { return s.empty() ? -1 : static_cast<unsigned char>(s[0]); }

String Str(std::int64_t value) { return std::to_string(value); }

String Str(bool value) { return value ? "True" : "False"; }

double Val(const String& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  // With "&h", hex digits are read up to the first other character, e.g. "&h1F" gives 31 and "&hZ"
  // gives 0.
  if (i + 1 < s.size() && s[i] == '&' && (s[i + 1] == 'h' || s[i + 1] == 'H')) {
    double v = 0;
    for (i += 2; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
      v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
  }
  // Locale-independent: "1.5" is one and a half whatever the user's settings.
  double v = 0;
  // Trailing text is ignored and text that does not parse leaves 0, e.g. "12abc" gives 12.
  std::from_chars(s.data() + i, s.data() + s.size(), v);
  return v;
}

bool SameText(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only a to z are folded, so bytes above 127 must match exactly.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}
