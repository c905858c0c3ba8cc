// The serial port over a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <string>

#include "platform/Serial.h"
#include "platform/Thread.h"
#include "test_support.h"

using testing_support::Pty;
using testing_support::RunFor;
using testing_support::RunUntil;

namespace {

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes + bytes;
}

struct Link {
  Pty device;
  Serial port;
  Link() { port.SerialPort(std::make_shared<SerialPort>("pty", device.Path())); }
};

class FnThread : public Thread {
 public:
  explicit FnThread(std::function<void()> body) : body_(std::move(body)) {}
  const char* ClassName() const override { return "FnThread"; }

 protected:
  void Event_Run() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace

TEST(Serial, SpeedIndexes) {
  struct Case { int index, bps; } cases[] = {{8, 9600}, {10, 19200}, {12, 38400}, {14, 115200}, {15, 230400}, {16, 0}, {-1, 0}};
  for (auto c : cases) EXPECT_EQ(Serial::BitsPerSecond(c.index), c.bps) << c.index;
}

TEST(Serial, WritesEveryByteValueExactly) {
  Link link;
  link.port.Baud(14);
  ASSERT_TRUE(link.port.Open());
  // From the main thread...
  link.port.Write(AllByteValues());
  link.port.XmitWait();
  std::string received;
  ASSERT_TRUE(RunUntil([&] { return (received += link.device.Received()).size() >= 512; }));
  EXPECT_EQ(received, AllByteValues());
  // ...and from a thread, whose transmission wait yields instead of blocking.
  FnThread sender([&] {
    link.port.Write(AllByteValues());
    link.port.XmitWait();
  });
  sender.Run();
  received.clear();
  ASSERT_TRUE(RunUntil([&] { return !sender.IsRunning() && (received += link.device.Received()).size() >= 512; }));
  EXPECT_EQ(received, AllByteValues());
}

TEST(Serial, ReadsByTheByteAndAll) {
  Link link;
  ASSERT_TRUE(link.port.Open());
  EXPECT_EQ(link.port.Read(1), "");  // nothing waiting: returns at once
  link.device.Send("ver\r\n");
  ASSERT_TRUE(RunUntil([&] { return link.port.BytesAvailable() == 5; }));
  EXPECT_EQ(link.port.Read(1), "v");
  EXPECT_EQ(link.port.ReadAll(), "er\r\n");
  EXPECT_EQ(link.port.ReadAll(), "");
}

TEST(Serial, DataAvailableFromTheLoopAndInsidePoll) {
  Link link;
  ASSERT_TRUE(link.port.Open());
  std::string got;
  int raised = 0;
  link.port.DataAvailable = [&](Serial& s) {
    ++raised;
    got += s.ReadAll();
  };
  link.device.Send("A");
  ASSERT_TRUE(RunUntil([&] { return got == "A"; }));  // from the event loop

  link.port.DataAvailable = nullptr;  // let input wait unclaimed
  link.device.Send("B");
  ASSERT_TRUE(RunUntil([&] { return link.port.BytesAvailable() == 1; }));
  link.port.DataAvailable = [&](Serial& s) {
    ++raised;
    got += s.ReadAll();
  };
  link.port.Poll();  // inside Poll, at once
  EXPECT_EQ(got, "AB");
  EXPECT_EQ(raised, 2);
}

// A handler that reads a byte at a time and yields is never entered twice, even while
// a thread polls the same port and more input arrives.
TEST(Serial, DataAvailableNeverReenters) {
  Link link;
  ASSERT_TRUE(link.port.Open());
  int depth = 0, deepest = 0;
  std::string got;
  link.port.DataAvailable = [&](Serial& s) {
    deepest = std::max(deepest, ++depth);
    for (std::string c; !(c = s.Read(1)).empty();) {
      got += c;
      RuntimeBackgroundTask();
    }
    --depth;
  };
  bool stop = false;
  FnThread poller([&] {
    while (!stop) {
      link.port.Poll();
      RuntimeBackgroundTask();
    }
  });
  poller.Run();
  for (int i = 0; i < 20; ++i) {
    link.device.Send("0123456789");
    RunFor(2);
  }
  ASSERT_TRUE(RunUntil([&] { return got.size() == 200; }));
  stop = true;
  ASSERT_TRUE(RunUntil([&] { return !poller.IsRunning(); }));
  EXPECT_EQ(deepest, 1);
}

TEST(Serial, ErrorOnceWhenTheDeviceHangsUp) {
  Link link;
  ASSERT_TRUE(link.port.Open());
  int errors = 0;
  link.port.Error = [&](Serial&) { ++errors; };
  link.device.HangUp();
  ASSERT_TRUE(RunUntil([&] { return errors > 0; }));
  RunFor(100);
  EXPECT_EQ(errors, 1);
  link.port.Write("after");  // the port is gone: writing and waiting return
  link.port.XmitWait();
}

TEST(Serial, OpenFailsForAMissingPortAndClosedPortsAreHarmless) {
  Serial port;
  EXPECT_FALSE(port.Open());  // no port chosen
  port.SerialPort(std::make_shared<SerialPort>("gone", "/dev/ktr-no-such-port"));
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.IsOpen());
  port.Write("MPURec\r");
  port.XmitWait();
  EXPECT_EQ(port.Read(1), "");
  EXPECT_EQ(port.ReadAll(), "");
  port.Close();
  port.Flush();
  port.Reset();
  port.Poll();
}

TEST(Serial, ReopeningAfterClose) {
  Link link;
  ASSERT_TRUE(link.port.Open());
  link.port.Close();
  link.port.Flush();
  ASSERT_TRUE(link.port.Open());  // the lock of the first open is gone
  link.port.Write("x");
  link.port.XmitWait();
  std::string received;
  ASSERT_TRUE(RunUntil([&] { return (received += link.device.Received()) == "x"; }));
}

// The window closes while a thread is suspended inside the port's handler: the port
// goes first, and the thread's stack then unwinds through Poll without touching it.
TEST(Serial, PortDestroyedWhileAThreadIsInsideItsHandler) {
  Pty device;
  auto port = std::make_unique<Serial>();
  port->SerialPort(std::make_shared<SerialPort>("pty", device.Path()));
  ASSERT_TRUE(port->Open());
  bool inside = false;
  port->DataAvailable = [&](Serial&) {
    inside = true;
    for (;;) RuntimeBackgroundTask();  // a line that never ends
  };
  Serial* polled = port.get();
  auto poller = std::make_unique<FnThread>([polled] {
    for (;;) {
      polled->Poll();
      RuntimeBackgroundTask();
    }
  });
  poller->Run();
  device.Send("x");
  ASSERT_TRUE(RunUntil([&] { return inside; }));
  port.reset();
  poller.reset();
}
