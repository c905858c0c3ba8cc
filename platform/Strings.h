#pragma once
// Byte strings and the string built-ins. A String holds one character per byte.
#include <cstdint>
#include <string>

using String = std::string;

String Chr(int code);           // the character of a code (0-255)
String ChrB(int value);         // one byte: the value modulo 256
int Asc(const String& s);       // code of the first character, -1 for ""
String Str(std::int64_t value); // plain decimal
String Str(bool value);         // "True" or "False"
double Val(const String& s);    // leading number; "&h" prefix reads hexadecimal

// The one text comparison of the program: whole strings, ASCII letter case ignored.
bool SameText(const String& a, const String& b);
