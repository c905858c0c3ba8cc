#pragma once
// Helpers shared by the unit tests: running the event loop, and a device on a pseudo-terminal.
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>

#include "pty.h"

namespace testing_support {

// Runs the event loop until `done` holds or `ms` milliseconds pass; returns `done()`.
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check, limit;
  QObject::connect(&check, &QTimer::timeout, [&] { if (done()) loop.quit(); });
  QObject::connect(&limit, &QTimer::timeout, [&] { loop.quit(); });
  check.start(1);
  limit.setSingleShot(true);
  limit.start(ms);
  loop.exec();
  return done();
}

inline void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

}  // namespace testing_support
