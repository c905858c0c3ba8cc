#pragma once
// The device's end of a serial link in tests: a pseudo-terminal master, with its
// slave in raw mode. A descriptor of its own on the slave keeps the master readable
// while the program closes and reopens its side.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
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

  // Writes `bytes` in pieces as the program takes them, calling `eachPiece` after
  // each; false when they are not all taken within `seconds`.
  template <class EachPiece>
  bool Send(const std::string& bytes, double seconds, EachPiece eachPiece) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (std::size_t sent = 0; sent < bytes.size(); eachPiece()) {
      const std::size_t n = Offer(bytes.substr(sent, 4096), MillisecondsUntil(deadline));
      if (n == 0) return false;
      sent += n;
    }
    return true;
  }
  bool Send(const std::string& bytes) {
    return Send(bytes, 10, [] {});
  }
  // Writes what the program takes of `bytes` within `milliseconds`; how much that was.
  std::size_t Offer(const std::string& bytes, int milliseconds) {
    pollfd fd = {master_, POLLOUT, 0};
    if (poll(&fd, 1, milliseconds) <= 0) return 0;
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // What the program has sent since the last call.
  std::string Received() {
    while (ReadSome(0)) {
    }
    std::string fresh = received_.substr(taken_);
    taken_ = received_.size();
    return fresh;
  }
  // All the program has sent so far.
  const std::string& AllReceived() {
    while (ReadSome(0)) {
    }
    return received_;
  }
  // Reads what the program sends until it has sent `text` in all; false after `seconds`.
  bool Expect(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (received_ != text)
      if (!ReadSome(MillisecondsUntil(deadline))) return false;
    return true;
  }

  // The device vanishes: both ends close.
  void HangUp() {
    for (int* fd : {&slave_, &master_})
      if (*fd >= 0) ::close(*fd);
    slave_ = master_ = -1;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }
  bool ReadSome(int milliseconds) {
    pollfd fd = {master_, POLLIN, 0};
    if (master_ < 0 || poll(&fd, 1, milliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  }

  int master_ = -1, slave_ = -1;
  std::string path_, received_;
  std::size_t taken_ = 0;
};

}  // namespace testing_support
