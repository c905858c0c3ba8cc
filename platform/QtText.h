#pragma once
// Byte strings to and from Qt's texts (internal to the framework layer). A byte is
// one Latin-1 character, so every byte value survives the trip.
#include <QString>

#include "platform/Strings.h"

namespace platform {

inline QString FromBytes(const String& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

inline String ToBytes(const QString& s) {
  const QByteArray b = s.toLatin1();
  return String(b.constData(), static_cast<std::size_t>(b.size()));
}

// CR LF, CR and LF all end a line on screen.
inline QString ForDisplay(const String& s) {
  QString out = FromBytes(s);
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

}  // namespace platform
