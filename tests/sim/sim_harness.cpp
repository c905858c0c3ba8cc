/*
 * Starts ktr-sim as a child process whose standard output goes into a pipe, reads the
 * pseudo-terminal path it prints first, and plays the program's side of the link over that
 * terminal through Port. Every wait is bounded by kGuardMs, so a hung simulator becomes a test
 * failure and not a hang. Port keeps received bytes in pending_ from head_ on: fill() reads more,
 * while line(), rest() and chunk() take them. Both directions are recorded into exchange_ as
 * merged runs. sendFirmware and sendConfig drive the dialogue on top of Port, and SimTest gives
 * each test its own scratch folder.
 */
#include "sim_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace simtest {

namespace {

// Guards against a broken simulator only; no test depends on it for timing.
constexpr int kGuardMs = 10'000;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout makes poll() wait forever; with the deadline already
// past, poll() then returns at once.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A normal exit gives its exit code; death by a signal gives -1, which is why stop(SIGKILL) and
// reap()'s own kill both report -1.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The argv pointers point into `all`, which stays alive until execv replaces the child's image.
// The simulator path comes first, followed by the caller's arguments in order.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<std::string> all{KTR_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(stdoutFd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test process's exit
    // handlers, and the parent sees exit status 127.
    _exit(127);
  }
  return pid;
}

// Waits for the process to exit, killing it once the guard runs out.
int reap(pid_t pid) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
  int status = 0;
  // Polls with WNOHANG every 2 ms instead of blocking, so the guard deadline can be checked. After
  // SIGKILL, a blocking waitpid reaps the child so no zombie is left.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "ktr-sim did not exit";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return decode(status);
}

}  // namespace

// ---- SimProcess ----

SimProcess::SimProcess(const std::vector<std::string>& args) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd child, except the copy that dup2 puts on its
  // standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> all{"--idle-exit", "30"};
  all.insert(all.end(), args.begin(), args.end());
  pid_ = spawn(all, fds[1]);
  // The parent drops its write end, so once the child exits, a read sees end of file and
  // nextLine() returns "" at once instead of waiting out the guard.
  close(fds[1]);
  out_ = fds[0];
  // The first line the simulator prints is the terminal path.
  path_ = nextLine();
  if (path_.empty()) ADD_FAILURE() << "ktr-sim printed no terminal path";
}

SimProcess::~SimProcess() {
  if (running()) stop(SIGKILL);
  if (out_ >= 0) close(out_);
}

// One read may bring several lines; the first is returned without its LF and the rest stay in
// buf_. Returns "" on timeout, end of file or a read error, and also when out_ < 0 (the pipe
// failed); the || stops before poll() in that case.
std::string SimProcess::nextLine() {
  auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
  for (;;) {
    auto lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      return line;
    }
    pollfd pfd{out_, POLLIN, 0};
    if (out_ < 0 || poll(&pfd, 1, msLeft(deadline)) <= 0) return "";
    char chunk[256];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reaps the child once it has exited, keeps its status in status_ and sets pid_ to -1. Later calls
// to running(), stop() and wait() then return the cached status instead of waiting on a pid that
// is gone.
bool SimProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  status_ = decode(status);
  pid_ = -1;
  return false;
}

int SimProcess::stop(int sig) {
  // Already gone: no signal is sent and the earlier status is returned.
  if (!running()) return status_;
  kill(pid_, sig);
  return wait();
}

int SimProcess::wait() {
  if (pid_ > 0) {
    status_ = reap(pid_);
    pid_ = -1;
  }
  return status_;
}

int runSim(const std::vector<std::string>& args) {
  // Only the dup2 copy on the child's standard output survives exec; O_CLOEXEC closes the original
  // there.
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn(args, devnull);
  close(devnull);
  return reap(pid);
}

// ---- Port ----

Port::Port(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. O_NONBLOCK
  // makes reads and writes return EAGAIN, which send(), fill() and offer() handle. On failure
  // closed_ makes fill() return false, so line() gives "".
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    closed_ = true;
    return;
  }
  termios tio;
  tcgetattr(fd_, &tio);
  // Raw mode passes bytes unchanged: no echo, no line buffering, no CR/LF translation, so checksum
  // bytes and CR LF arrive as sent.
  cfmakeraw(&tio);
  tcsetattr(fd_, TCSANOW, &tio);
}

Port::~Port() {
  if (fd_ >= 0) close(fd_);
}

void Port::record(ktrsim::Direction dir, std::string_view bytes) {
  // Empty reads add no run. Bytes of the same direction as the last run join it, the same merging
  // readTranscript() does, so exchange() can be compared with the simulator's transcript.
  if (bytes.empty()) return;
  if (!exchange_.empty() && exchange_.back().dir == dir)
    exchange_.back().bytes += bytes;
  else
    exchange_.push_back({dir, std::string(bytes)});
}

void Port::send(std::string_view bytes) {
  // Recorded before writing, so the run is in exchange_ even if the write then fails.
  record(ktrsim::Direction::ToDevice, bytes);
  auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "write: " << std::strerror(errno);
      return;
    }
    // The simulator is not taking input: keep reading its replies meanwhile,
    // as the program would.
    pollfd pfd{fd_, POLLOUT | POLLIN, 0};
    if (poll(&pfd, 1, msLeft(deadline)) <= 0) {
      ADD_FAILURE() << "write blocked";
      return;
    }
    if (pfd.revents & POLLIN) {
      char chunk[4096];
      ssize_t r = read(fd_, chunk, sizeof chunk);
      if (r > 0) {
        record(ktrsim::Direction::FromDevice, std::string_view(chunk, static_cast<std::size_t>(r)));
        pending_.append(chunk, static_cast<std::size_t>(r));
      }
    }
  }
}

bool Port::fill() {
  if (closed_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  // One wait of up to the guard. A timeout counts as a failure and marks the port closed. A poll()
  // error falls through to read().
  int ready = poll(&pfd, 1, kGuardMs);
  if (ready == 0) {
    ADD_FAILURE() << "no reply from ktr-sim";
    closed_ = true;
    return false;
  }
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  // Nothing to read after all: true, so the caller loops and polls again.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {  // EIO: the master side is closed
    closed_ = true;
    return false;
  }
  record(ktrsim::Direction::FromDevice, std::string_view(chunk, static_cast<std::size_t>(n)));
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string Port::line() {
  for (;;) {
    auto lf = pending_.find('\n', head_);
    if (lf != std::string::npos) {
      std::string line = pending_.substr(head_, lf + 1 - head_);
      head_ = lf + 1;
      // The taken prefix is dropped only when it is past 4096 bytes and more than half the buffer.
      // For example, pending_ of 6000 bytes with head_ at 5000 keeps 1000 bytes and resets head_
      // to 0, so each erase is paid for by many cheap lines.
      if (head_ > 4096 && head_ * 2 > pending_.size()) {  // keep taking lines cheap
        pending_.erase(0, head_);
        head_ = 0;
      }
      return line;
    }
    // A partial line without its LF stays in pending_, where rest() or chunk() can still return
    // it.
    if (!fill()) return "";
  }
}

std::string Port::rest() {
  // Reads until fill() fails. If the simulator keeps the terminal open for the whole guard, fill()
  // reports "no reply", so callers use this only when the device side is expected to go away.
  while (fill()) {
  }
  std::string all = pending_.substr(head_);
  pending_.clear();
  head_ = 0;
  return all;
}

std::string Port::chunk() {
  // Reads only while nothing is left untaken; otherwise it returns the leftover bytes without
  // reading.
  while (head_ == pending_.size())
    if (!fill()) return "";
  std::string all = pending_.substr(head_);
  pending_.clear();
  head_ = 0;
  return all;
}

// Loops only on partial writes and EINTR. It stops at EAGAIN (the terminal buffer is full), at a
// zero-byte write, or at a real error, which is reported.
std::size_t Port::offer(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && fd_ >= 0) {
    ssize_t n = write(fd_, bytes.data() + taken, bytes.size() - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else {
      if (n < 0 && errno != EAGAIN && errno != EINTR) ADD_FAILURE() << "write: " << std::strerror(errno);
      if (n == 0 || errno != EINTR) break;
    }
  }
  return taken;
}

short Port::writeEvents() {
  pollfd pfd{fd_, POLLOUT, 0};
  // Zero timeout: the result lacks POLLOUT when the terminal cannot take more bytes right now.
  poll(&pfd, 1, 0);
  return pfd.revents;
}

// ---- the program's side ----

std::uint8_t sumOf(std::string_view bytes) {
  // Summed in unsigned and cut to a byte, i.e. modulo 256: for example 0xFF + 0x02 = 0x101 gives
  // 0x01.
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return static_cast<std::uint8_t>(sum);
}

// substr(4, 70) skips four characters and takes up to 70. A line shorter than 4 characters throws
// std::out_of_range; a line shorter than 74 gives fewer characters.
std::string recordChars(std::string_view s1line) { return std::string(s1line.substr(4, 70)); }

std::string makeRecord(unsigned address, std::uint8_t fill) {
  char buf[80];
  // The checksum is the ones' complement of the low byte of 0x23 plus both address bytes plus
  // every data byte. For address 0x1000 and fill 0, the data is 0,7,…,217, which sums to 3472
  // (0xD90). The total is 0x23 + 0x10 + 0xD90 = 0xDC3, so the last two digits are 3C: 4 + 64 + 2 =
  // 70 characters, which fit buf with the NUL.
  unsigned check = 0x23 + (address >> 8) + (address & 0xFF);
  int n = std::snprintf(buf, sizeof buf, "%04X", address & 0xFFFF);
  for (int i = 0; i < 32; ++i) {
    unsigned byte = (fill + i * 7) & 0xFF;
    check += byte;
    n += std::snprintf(buf + n, sizeof buf - n, "%02X", byte);
  }
  std::snprintf(buf + n, sizeof buf - n, "%02X", ~check & 0xFF);
  return buf;
}

std::string withSum(std::string_view bytes) {
  std::string all(bytes);
  all.push_back(static_cast<char>(sumOf(bytes)));
  return all;
}

std::string header(std::uint8_t first, std::uint8_t second) {
  return std::string{static_cast<char>(first), static_cast<char>(second)};
}

std::vector<std::string> sendFirmware(Port& port, const std::vector<std::string>& records) {
  std::vector<std::string> replies;
  // Any reply other than OK is a test failure; that includes "" when the device side is gone.
  auto expectOk = [&](std::string_view bytes, const char* what) {
    port.send(bytes);
    std::string reply = port.line();
    if (reply == kOk) return true;
    ADD_FAILURE() << what << " answered '" << reply << "'";
    return false;
  };
  if (!expectOk("MPUFileE\r", "MPUFileE")) return replies;
  for (const auto& chars : records) {
    // "RP OK" sends MPURec, the header and the same record again. The replies to repeats are kept
    // too, so the result can be longer than records.
    for (;;) {
      if (!expectOk("MPURec\r", "MPURec") || !expectOk(kRecordHeader, "record header")) return replies;
      port.send(withSum(chars));
      replies.push_back(port.line());
      if (replies.back() == kRepeat) continue;
      if (replies.back() == kOk) break;
      return replies;  // "ER OK" ends the transfer; anything else is a fault
    }
  }
  // MPUDone's reply is not read; the caller can take it with port.line().
  port.send("MPUDone\r");
  return replies;
}

std::vector<std::string> sendConfig(Port& port, std::string_view bytes) {
  std::vector<std::string> replies;
  auto expectOk = [&](std::string_view sent, const char* what) {
    port.send(sent);
    std::string reply = port.line();
    if (reply == kOk) return true;
    ADD_FAILURE() << what << " answered '" << reply << "'";
    return false;
  };
  if (!expectOk("FPGAFile\r", "FPGAFile")) return replies;
  // Pages are up to 256 bytes. The header is the page index and size − 1, each cut to a byte: 600
  // bytes send headers (0,255), (1,255), (2,87). "RP OK" resends the same page without advancing.
  // Empty input sends only FPGAFile.
  for (std::size_t start = 0, page = 0; start < bytes.size();) {
    std::string_view data = bytes.substr(start, 256);
    if (!expectOk("FPGAPage\r", "FPGAPage") ||
        !expectOk(header(static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(data.size() - 1)), "page header"))
      return replies;
    port.send(withSum(data));
    replies.push_back(port.line());
    if (replies.back() == kOk) {
      start += data.size();
      ++page;
    } else if (replies.back() != kRepeat) {
      return replies;
    }
  }
  return replies;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void waitReceived(const std::string& transcript, std::size_t count) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
  auto received = [&]() -> std::size_t {
    try {
      return ktrsim::transcriptBytes(ktrsim::readTranscript(transcript), ktrsim::Direction::ToDevice).size();
    } catch (const std::exception&) {
      // A missing file also lands here, so a transcript not yet created counts as nothing
      // received.
      return 0;  // caught in the middle of a write: look again
    }
  };
  while (received() < count) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "ktr-sim did not receive " << count << " bytes";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string statValue(const std::string& statsPath, const std::string& key) {
  std::istringstream in(readFile(statsPath));
  std::string k, v;
  // Reads whitespace-separated key/value pairs and returns the first value whose key matches; ""
  // when none matches or the file is missing.
  while (in >> k >> v)
    if (k == key) return v;
  return "";
}

void SimTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ktr-sim-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of pattern in place, so dir_ gets the created folder's name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void SimTest::TearDown() { std::filesystem::remove_all(dir_); }

}  // namespace simtest
