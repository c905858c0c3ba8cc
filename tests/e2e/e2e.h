#pragma once
// Helpers of the end-to-end tests: the simulator and the driver as child
// processes, and a dump of the window parsed into rows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/drive/escape.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

// The lines of a text, without their LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  fields.push_back(text.substr(at));
  return fields;
}

// A child process with pipes on the standard streams it was given.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends; -1 where the child shares ours
};

// Starts `path` with `args`; `pipeIn` and `pipeErr` say which of stdin and
// stderr get a pipe (stdout always does). Throws when it cannot start.
inline Child Spawn(const std::string& path, const std::vector<std::string>& args, bool pipeIn, bool pipeErr) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((pipeIn && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || (pipeErr && pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeIn) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (pipeErr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int rc = posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]})
    if (fd >= 0) close(fd);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  if (rc != 0) {
    for (int fd : {child.in, child.out, child.err})
      if (fd >= 0) close(fd);
    throw std::runtime_error("cannot start " + path);
  }
  return child;
}

// The exit status of a child; 128 + the signal when a signal ended it.
inline int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

struct DriveResult {
  int status = -1;        // the driver's exit status
  std::string out, err;   // what it wrote on stdout and stderr
  bool timedOut = false;  // killed at the wall-clock guard
};

// ktr-drive running beside the test: `script` goes to its standard input (or
// `args` are its action lines), and what it prints is read as it comes, so the
// test can act at points of the script. It is killed after `guardSeconds`.
// The script is written whole before the constructor returns.
class Drive {
 public:
  explicit Drive(const std::string& script, const std::vector<std::string>& args = {}, double guardSeconds = 120)
      : script_(script), guard_(Clock::now() + std::chrono::milliseconds(static_cast<long>(guardSeconds * 1000))) {
    signal(SIGPIPE, SIG_IGN);  // a driver that ends before reading its script must not end us
    child_ = Spawn(KTR_DRIVE_PATH, args, true, true);
    if (script_.empty()) CloseFd(child_.in);
    while (child_.in >= 0 && Pump(guard_)) {  // it reads the whole script before it acts
    }
  }
  ~Drive() {
    if (child_.pid < 0) return;
    kill(child_.pid, SIGKILL);
    Finish();
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  pid_t Pid() const { return child_.pid; }

  // Reads its output until `done` holds for all it has printed so far; false when
  // `seconds` pass, or it ends, before that.
  template <class Done>
  bool WaitForOutput(Done done, double seconds) {
    const auto deadline = std::min(guard_, Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    while (!done(result_.out)) {
      if (!Pump(deadline)) return done(result_.out);
    }
    return true;
  }

  // Waits for its end and returns its status and all it printed.
  DriveResult Finish() {
    while (child_.out >= 0 || child_.err >= 0) {
      if (!Pump(guard_)) {
        kill(child_.pid, SIGKILL);
        result_.timedOut = true;
        break;
      }
    }
    for (int* fd : {&child_.in, &child_.out, &child_.err}) CloseFd(*fd);
    result_.status = Reap(child_.pid);
    child_.pid = -1;
    return result_;
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // One round of writing the script and reading its output; false when `deadline`
  // passed or both output streams have ended.
  bool Pump(Clock::time_point deadline) {
    if (child_.out < 0 && child_.err < 0) return false;
    pollfd fds[3] = {{child_.in, POLLOUT, 0}, {child_.out, POLLIN, 0}, {child_.err, POLLIN, 0}};
    const int n = poll(fds, 3, MillisecondsUntil(deadline));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    if (child_.in >= 0 && fds[0].revents) {
      const ssize_t w = write(child_.in, script_.data() + written_, script_.size() - written_);
      if (w > 0) written_ += static_cast<std::size_t>(w);
      if (w < 0 || written_ == script_.size()) CloseFd(child_.in);
    }
    int* fd[2] = {&child_.out, &child_.err};
    std::string* text[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
      if (*fd[i] < 0 || !fds[i + 1].revents) continue;
      char buffer[4096];
      const ssize_t r = read(*fd[i], buffer, sizeof buffer);
      if (r > 0) text[i]->append(buffer, static_cast<std::size_t>(r));
      else if (r == 0 || errno != EINTR) CloseFd(*fd[i]);
    }
    return true;
  }

  std::string script_;
  std::size_t written_ = 0;
  Clock::time_point guard_;
  Child child_;
  DriveResult result_;
};

// Runs ktr-drive with `script` on its standard input (or with `args` as its
// action lines), and kills it after `guardSeconds`.
inline DriveResult RunDrive(const std::string& script, const std::vector<std::string>& args = {},
                            double guardSeconds = 120) {
  return Drive(script, args, guardSeconds).Finish();
}

#ifdef KTR_SIM_PATH
// ktr-sim, started with `options`; its terminal's path is the first line it prints.
// Its diagnostics go to our stderr. It gets SIGTERM when the object goes.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& options, double startSeconds = 10) {
    child_ = Spawn(KTR_SIM_PATH, options, false, false);
    auto path = NextLine(startSeconds);
    if (!path) {
      Stop();
      throw std::runtime_error("ktr-sim printed no terminal path");
    }
    path_ = *path;
  }
  ~Sim() { Stop(); }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const std::string& Path() const { return path_; }

  // The next line it prints (a new terminal after a restart); nothing after `seconds` or at its end.
  std::optional<std::string> NextLine(double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (child_.out < 0) return std::nullopt;
      pollfd fd = {child_.out, POLLIN, 0};
      const int n = poll(&fd, 1, MillisecondsUntil(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      char chunk[1024];
      const ssize_t r = read(child_.out, chunk, sizeof chunk);
      if (r > 0) buffer_.append(chunk, static_cast<std::size_t>(r));
      else if (r == 0 || errno != EINTR) CloseOut();
    }
  }

  // Sends SIGTERM (unless it has ended) and returns its exit status.
  int Stop() {
    if (child_.pid < 0) return status_;
    kill(child_.pid, SIGTERM);
    status_ = Reap(child_.pid);
    child_.pid = -1;
    CloseOut();
    return status_;
  }

 private:
  void CloseOut() {
    if (child_.out >= 0) close(child_.out);
    child_.out = -1;
  }

  Child child_;
  std::string path_, buffer_;
  int status_ = -1;
};
#endif

// A dump: its rows in order, each split into its fields, and found by member name.
struct Dump {
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::size_t> byName;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row[0]);
    return names;
  }
  // The fields of the member's row; empty when it has none.
  std::vector<std::string> Row(const std::string& name) const {
    auto it = byName.find(name);
    return it == byName.end() ? std::vector<std::string>{} : rows[it->second];
  }
};

// The dump rows of an output: its lines with a tab (no other line of the driver has one).
inline Dump ParseDump(const std::string& output) {
  Dump dump;
  for (const auto& line : Lines(output)) {
    if (line.find('\t') == std::string::npos) continue;
    dump.byName[line.substr(0, line.find('\t'))] = dump.rows.size();
    dump.rows.push_back(Split(line, '\t'));
  }
  return dump;
}

}  // namespace e2e
