#include "sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace ktrsim {

namespace {

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kNever = INT64_MAX;
// A deadline this close is slept to with an absolute clock_nanosleep, so the
// wake-up is as exact as the timer allows.
constexpr Nanos kFineWait = 2 * kMs;
// With --baud, the last byte of a reply (the LF the program waits for) is
// slept to this much before its time and busy-waited from there: timer
// wake-ups here are often 40-60 us late, which would add up over thousands of
// round trips. (Busy-polling for the program's answer was tried too and made
// round trips slower on a virtual machine, so input is waited for in ppoll.)
constexpr Nanos kSpinMargin = 100'000;
constexpr std::size_t kReadSize = 64 * 1024;
// Input is no longer read (and so the program's writes block) while this
// much is queued either way: garbage cannot make the simulator grow.
constexpr std::size_t kBacklogCap = 64 * 1024;

volatile sig_atomic_t gStop = 0;
sigset_t gWaitMask;  // the signal mask while waiting: stop signals let through

void onStopSignal(int) { gStop = 1; }

Nanos monoNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Nanos{ts.tv_sec} * kSecond + ts.tv_nsec;
}

timespec toTimespec(Nanos n) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(n / kSecond);
  ts.tv_nsec = static_cast<long>(n % kSecond);
  return ts;
}

void setUpSignals() {
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  // Blocked except while waiting in ppoll, so a stop is never lost between
  // the check and the wait.
  sigprocmask(SIG_BLOCK, &stops, &old);
  gWaitMask = old;
  sigdelset(&gWaitMask, SIGTERM);
  sigdelset(&gWaitMask, SIGINT);
  sigdelset(&gWaitMask, SIGHUP);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// ---- OutFile ----

OutFile::~OutFile() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

bool OutFile::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) std::fprintf(stderr, "ktr-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
  return fd_ >= 0;
}

void OutFile::append(std::string_view bytes) {
  if (fd_ >= 0) buf_.append(bytes);
}

void OutFile::flush() {
  if (fd_ < 0 || buf_.empty()) return;
  std::string_view rest = buf_;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!failed_) std::fprintf(stderr, "ktr-sim: write failed: %s\n", std::strerror(errno));
      failed_ = true;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buf_.clear();
}

void OutFile::restart() {
  if (fd_ < 0) return;
  buf_.clear();
  if (::ftruncate(fd_, 0) != 0) std::fprintf(stderr, "ktr-sim: truncate failed: %s\n", std::strerror(errno));
}

// ---- Simulator ----

Simulator::Simulator(Options options) : opt_(std::move(options)) {
  if (opt_.baud > 0) byteTime_ = (10 * kSecond + opt_.baud / 2) / opt_.baud;
  if (opt_.splitDelayMs) split_ = *opt_.splitDelayMs * kMs;
}

Simulator::~Simulator() { closePty(); }

int Simulator::run() {
  setUpSignals();
#ifdef __linux__
  // Without this the kernel may wake us up to 50 us late, which adds up over
  // thousands of round trips of a paced transfer.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  if ((!opt_.records.empty() && !records_.open(opt_.records)) ||
      (!opt_.config.empty() && !config_.open(opt_.config)) ||
      (!opt_.transcript.empty() && !transcript_.open(opt_.transcript)))
    return 1;
  if (!openPty()) return 1;
  device_ = std::make_unique<Device>(opt_.faults, static_cast<DeviceEvents&>(*this));
  updateLink();
  announcePath();

  start_ = lastTraffic_ = monoNow();
  int status = 0;
  while (!gStop && !exit_) {
    Nanos t = monoNow();
    feedDevice();
    queueLateLines(t);
    send(t);
    if (restartAt_ && t >= *restartAt_) {
      restart();
      if (master_ < 0) {
        status = 1;
        break;
      }
    }
    flushFiles();
    if (exit_) break;
    if (opt_.idleExitSeconds && in_.empty() && out_.empty() && late_.empty() &&
        t - lastTraffic_ >= static_cast<Nanos>(*opt_.idleExitSeconds * kSecond)) {
      note("no traffic for " + std::to_string(*opt_.idleExitSeconds) + " s, exiting");
      break;
    }
    wait();
  }
  flushFiles();
  writeStats(monoNow());
  removeLink();
  closePty();
  return status;
}

// The link goes with the terminal: a device that is gone leaves no path to open.
void Simulator::removeLink() {
  if (opt_.link.empty()) return;
  char target[PATH_MAX];
  ssize_t n = ::readlink(opt_.link.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == path_) ::unlink(opt_.link.c_str());
}

bool Simulator::openPty() {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) {
    note(std::string("posix_openpt: ") + std::strerror(errno));
    return false;
  }
  const char* name = nullptr;
  if (grantpt(m) != 0 || unlockpt(m) != 0 || (name = ptsname(m)) == nullptr) {
    note(std::string("pty setup: ") + std::strerror(errno));
    ::close(m);
    return false;
  }
  // Our own descriptor on the slave keeps the master readable while the
  // program has the port closed (otherwise reads give EIO).
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio;
  if (s < 0 || tcgetattr(s, &tio) != 0) {
    note(std::string("open ") + name + ": " + std::strerror(errno));
    if (s >= 0) ::close(s);
    ::close(m);
    return false;
  }
  cfmakeraw(&tio);  // no echo, no line editing, no CR/LF translation
  tcsetattr(s, TCSANOW, &tio);
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  fcntl(m, F_SETFD, FD_CLOEXEC);
  master_ = m;
  slave_ = s;
  path_ = name;
  return true;
}

void Simulator::closePty() {
  if (readingStopped_ && slave_ >= 0) tcflow(slave_, TCOON);
  readingStopped_ = false;
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

void Simulator::updateLink() {
  if (opt_.link.empty()) return;
  // Made beside the link and renamed over it, so a reader never finds it missing.
  std::string tmp = opt_.link + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(path_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), opt_.link.c_str()) != 0)
    note("cannot link " + opt_.link + ": " + std::strerror(errno));
}

void Simulator::announcePath() { writeAll(STDOUT_FILENO, path_ + "\n"); }

void Simulator::receive(Nanos now) {
  char buf[kReadSize];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    note(std::string("terminal failed: ") + (n < 0 ? std::strerror(errno) : "end of file"));
    doHangUp(now);
    return;
  }
  std::string_view bytes(buf, static_cast<std::size_t>(n));
  log(now, "<", bytes);
  bytesIn_ += n;
  if (!device_->alive()) return;  // silent or hanging up: heard, never answered
  in_.push_back({std::string(bytes), 0, now});
  inBacklog_ += bytes.size();
}

void Simulator::feedDevice() {
  while (!in_.empty() && outBacklog_ < kBacklogCap) {
    // Bytes already read stay in the transcript but take no effect.
    if (!device_->alive() || readingStopped_) {
      in_.clear();
      inBacklog_ = 0;
      break;
    }
    Chunk& c = in_.front();
    // With --baud each byte is through the wire a byte time after the one
    // before it (or after its arrival); its reply is timed from there.
    if (byteTime_ > 0) {
      rxClock_ = std::max(c.arrival, rxClock_) + byteTime_;
      stepTime_ = rxClock_;
    } else {
      stepTime_ = c.arrival;
    }
    std::uint8_t byte = static_cast<std::uint8_t>(c.bytes[c.pos++]);
    --inBacklog_;
    if (c.pos == c.bytes.size()) in_.pop_front();
    device_->feed(byte);
  }
}

void Simulator::queueLateLines(Nanos upTo) {
  while (!late_.empty() && late_.begin()->first <= upTo) {
    auto line = late_.extract(late_.begin());
    outBacklog_ += line.mapped().size();
    out_.push_back({Out::Kind::Bytes, std::move(line.mapped()), 0, line.key()});
  }
}

// A hang-up or exit, carried out after what was due before it.
void Simulator::queueAction(Out::Kind kind) {
  queueLateLines(stepTime_);
  out_.push_back({kind, {}, 0, stepTime_});
}

void Simulator::send(Nanos t) {
  while (!out_.empty() && master_ >= 0 && !txBlocked_) {
    Out& o = out_.front();
    if (o.kind != Out::Kind::Bytes) {
      if (o.ready > t) return;
      Out::Kind kind = o.kind;
      out_.pop_front();
      if (kind == Out::Kind::HangUp)
        doHangUp(t);
      else
        exit_ = true;
      return;
    }
    // The bytes that are due now; each leaves no sooner than the wire (and
    // the split delay) allows after the one before it.
    std::size_t count = 0;
    Nanos clock = txClock_;
    while (o.pos + count < o.bytes.size()) {
      Nanos due = std::max(o.ready, clock + split_) + byteTime_;
      if (due > t) break;
      clock = due;
      ++count;
      if (opt_.splitDelayMs) break;  // one byte per write
    }
    if (count == 0) return;
    ssize_t n = ::write(master_, o.bytes.data() + o.pos, count);
    if (n < 0) {
      if (errno == EAGAIN) txBlocked_ = true;
      if (errno == EAGAIN || errno == EINTR) return;
      note(std::string("write failed: ") + std::strerror(errno));
      doHangUp(t);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) txClock_ = std::max(o.ready, txClock_ + split_) + byteTime_;
    log(t, ">", std::string_view(o.bytes).substr(o.pos, static_cast<std::size_t>(n)));
    bytesOut_ += n;
    outBacklog_ -= static_cast<std::size_t>(n);
    o.pos += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < count) {
      txBlocked_ = true;
      return;
    }
    if (o.pos == o.bytes.size()) out_.pop_front();
  }
}

void Simulator::doHangUp(Nanos now) {
  ++hangUps_;
  note("hanging up " + path_);
  removeLink();
  closePty();
  in_.clear();
  out_.clear();
  late_.clear();
  inBacklog_ = outBacklog_ = 0;
  txBlocked_ = false;
  if (opt_.restartAfterMs) restartAt_ = now + *opt_.restartAfterMs * kMs;
}

void Simulator::restart() {
  restartAt_.reset();
  if (!openPty()) return;
  // A power-cycled device: a fresh state machine; the faults stay used up.
  device_ = std::make_unique<Device>(opt_.faults, static_cast<DeviceEvents&>(*this));
  rxClock_ = txClock_ = 0;
  updateLink();
  announcePath();
  note("back on " + path_);
}

void Simulator::wait() {
  // Input held back while the replies piled up can go on now.
  if (!in_.empty() && outBacklog_ < kBacklogCap) return;
  Nanos t = monoNow();
  Nanos next = kNever;
  bool replyEnd = false;  // the next deadline is the last byte of a reply
  if (!out_.empty() && master_ >= 0 && !txBlocked_) {
    const Out& o = out_.front();
    if (o.kind == Out::Kind::Bytes) {
      next = std::max(o.ready, txClock_ + split_) + byteTime_;
      replyEnd = o.pos + 1 == o.bytes.size();
    } else {
      next = o.ready;
    }
  }
  if (!late_.empty() && late_.begin()->first < next) {
    next = late_.begin()->first;
    replyEnd = false;
  }
  if (restartAt_) next = std::min(next, *restartAt_);
  if (opt_.idleExitSeconds && in_.empty() && out_.empty() && late_.empty())
    next = std::min(next, lastTraffic_ + static_cast<Nanos>(*opt_.idleExitSeconds * kSecond));

  pollfd pfd{master_, 0, 0};
  if (inBacklog_ < kBacklogCap && !readingStopped_) pfd.events |= POLLIN;
  if (txBlocked_) pfd.events |= POLLOUT;
  nfds_t nfds = master_ >= 0 ? 1 : 0;
  // Not reading: nothing on the master is of interest but room to write.
  if (readingStopped_ && pfd.events == 0) nfds = 0;
  timespec zero{0, 0};
  int ready;
  if (next != kNever && next - t <= kFineWait) {
    // Pick up input and signals, then sleep to the deadline itself.
    ready = ppoll(&pfd, nfds, &zero, &gWaitMask);
    if (ready == 0 && next > t) {
      bool spin = byteTime_ > 0 && replyEnd;
      Nanos wakeAt = spin ? next - kSpinMargin : next;
      if (wakeAt > t) {
        timespec at = toTimespec(wakeAt);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
      }
      while (spin && monoNow() < next) {
      }
    }
  } else {
    timespec timeout;
    if (next != kNever) timeout = toTimespec(next - t);
    ready = ppoll(&pfd, nfds, next != kNever ? &timeout : nullptr, &gWaitMask);
  }
  if (ready <= 0 || master_ < 0) return;
  if (pfd.revents & POLLOUT) txBlocked_ = false;
  if (!readingStopped_ && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) receive(monoNow());
}

void Simulator::log(Nanos t, std::string_view dir, std::string_view bytes) {
  if (!firstTraffic_) firstTraffic_ = t;
  lastTraffic_ = std::max(lastTraffic_, t);
  if (!transcript_) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(bytes.size() * 2 + 3);
  line += dir;
  line += ' ';
  for (unsigned char c : bytes) {
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  line += '\n';
  transcript_.append(line);
}

void Simulator::flushFiles() {
  records_.flush();
  config_.flush();
  transcript_.flush();
}

void Simulator::writeStats(Nanos end) {
  if (opt_.stats.empty()) return;
  std::FILE* f = std::fopen(opt_.stats.c_str(), "w");
  if (!f) {
    note("cannot write " + opt_.stats + ": " + std::strerror(errno));
    return;
  }
  double wire = opt_.baud > 0 ? static_cast<double>(bytesIn_ + bytesOut_) * 10.0 / static_cast<double>(opt_.baud) : 0.0;
  double active = firstTraffic_ ? static_cast<double>(lastTraffic_ - *firstTraffic_) / kSecond : 0.0;
  std::fprintf(f, "records_accepted %ld\n", recordsAccepted_);
  std::fprintf(f, "pages_accepted %ld\n", pagesAccepted_);
  std::fprintf(f, "repeats_requested %ld\n", repeats_);
  std::fprintf(f, "errors_reported %ld\n", errors_);
  std::fprintf(f, "hangups %ld\n", hangUps_);
  std::fprintf(f, "bytes_received %lld\n", bytesIn_);
  std::fprintf(f, "bytes_sent %lld\n", bytesOut_);
  std::fprintf(f, "wire_seconds %.6f\n", wire);
  std::fprintf(f, "active_seconds %.6f\n", active);
  std::fprintf(f, "elapsed_seconds %.6f\n", static_cast<double>(end - start_) / kSecond);
  std::fclose(f);
}

// ---- what the device does ----

void Simulator::reply(StepKind kind, std::string_view line, const Faults::Plan& plan) {
  Nanos ready = stepTime_ + opt_.replyDelayMs * kMs;
  if (kind == StepKind::Erase || kind == StepKind::FpgaFile) ready += opt_.eraseDelayMs * kMs;
  // Late lines of earlier steps that are due before this reply go first.
  queueLateLines(ready);
  std::string bytes;
  auto add = [&bytes](std::string_view part) {
    bytes += part;
    bytes += "\r\n";
  };
  for (long i = 0; i < opt_.noise; ++i) add(text::kNoise);
  for (const auto& extra : plan.before) add(extra.text);
  // A doubled line is one reply: both lines (and the extra lines with them)
  // are queued together, to leave in one write unless paced or split.
  const int copies = plan.twice ? 2 : 1;
  for (int i = 0; i < copies; ++i) add(line);
  for (const auto& extra : plan.after) {
    if (extra.delayMs == 0)
      add(extra.text);
    else
      late_.emplace(ready + extra.delayMs * kMs, extra.text + "\r\n");
  }
  if (line == text::kRepeat) repeats_ += copies;
  if (line == text::kError) errors_ += copies;
  outBacklog_ += bytes.size();
  out_.push_back({Out::Kind::Bytes, std::move(bytes), 0, ready});
}

void Simulator::firmwareStarted() { records_.restart(); }

void Simulator::recordAccepted(std::string_view chars) {
  ++recordsAccepted_;
  records_.append(chars);
  records_.append("\n");
}

void Simulator::firmwareDone() {
  if (opt_.exitAfterDone) queueAction(Out::Kind::Exit);
}

void Simulator::configStarted() { config_.restart(); }

void Simulator::pageAccepted(std::string_view bytes) {
  ++pagesAccepted_;
  config_.append(bytes);
}

void Simulator::silenced() { note("silent from now on"); }

void Simulator::hangUp() { queueAction(Out::Kind::HangUp); }

// Stopping the slave's output (as XOFF would) makes the program's writes block
// at once, while replies still reach it; the master is no longer read, so
// nothing written from now on shows in the transcript.
void Simulator::stopReading() {
  if (readingStopped_ || slave_ < 0) return;
  readingStopped_ = true;
  if (tcflow(slave_, TCOOFF) != 0) note(std::string("tcflow: ") + std::strerror(errno));
  note("reading no more input");
}

void Simulator::note(const std::string& what) { std::fprintf(stderr, "ktr-sim: %s\n", what.c_str()); }

}  // namespace ktrsim
