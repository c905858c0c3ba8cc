// ktr-floor: the least a program can take for a transfer on this machine. It plays
// the program's side of one transfer against ktr-sim as plainly as it can (blocking
// reads and writes on the terminal, nothing else), so the benchmark can show how
// much of a wire ratio is the machine's (terminal and scheduler wake-ups) and how
// much the program's.
//   ktr-floor PATH bin BYTES    |    ktr-floor PATH ktr RECORDS
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fd = -1;
std::string pending;

void Fail(const char* what) {
  std::fprintf(stderr, "ktr-floor: %s\n", what);
  std::exit(1);
}

void Send(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n > 0) at += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) Fail("write failed");
  }
}

void ExpectOk() {
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      const std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (line != "OK\r\n") Fail("the device did not answer OK");
      return;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) Fail("no answer");
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) Fail("read failed");
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

char Sum(const std::string& bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return static_cast<char>(sum & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: ktr-floor PATH bin BYTES | ktr-floor PATH ktr RECORDS");
  fd = ::open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) Fail("cannot open the terminal");
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  const long n = std::atol(argv[3]);
  if (std::strcmp(argv[2], "ktr") == 0) {
    // Records of count 23 whose 70 characters are digits, as the device checks them.
    const std::string record = "0000" + std::string(64, '5') + "00";
    Send("MPUFileE\r");
    ExpectOk();
    for (long r = 0; r < n; ++r) {
      Send("MPURec\r");
      ExpectOk();
      Send(std::string{'\x46', '\x45'});
      ExpectOk();
      Send(record + Sum(record));
      ExpectOk();
    }
    Send("MPUDone\r");
  } else {
    Send("FPGAFile\r");
    ExpectOk();
    for (long page = 0, left = n; left > 0; ++page) {
      const std::string data(static_cast<std::size_t>(left < 256 ? left : 256), static_cast<char>(page * 7));
      left -= static_cast<long>(data.size());
      Send("FPGAPage\r");
      ExpectOk();
      Send(std::string{static_cast<char>(page & 0xFF), static_cast<char>(data.size() - 1)});
      ExpectOk();
      Send(data + Sum(data));
      ExpectOk();
    }
  }
  usleep(200000);  // the last bytes reach the device before it is stopped
  return 0;
}
