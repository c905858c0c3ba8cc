#pragma once
// Helpers shared by the unit tests: running the event loop, a pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>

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

// The device's end of a serial link: a pty master, with its slave in raw mode.
// A descriptor on the slave stays open so the master never reads EIO while the
// program closes and reopens its side.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { HangUp(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  void Send(const std::string& bytes) { [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size()); }
  // What has arrived from the program so far.
  std::string Received() {
    std::string out;
    char buf[4096];
    for (ssize_t n; master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // The device vanishes: both ends of the pair close.
  void HangUp() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

}  // namespace testing_support
