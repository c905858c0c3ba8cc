// Cooperative threads: fibers on the GUI thread that switch only where they yield.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Exceptions.h"
#include "platform/Scheduler.h"
#include "platform/Serial.h"
#include "platform/Thread.h"
#include "test_support.h"

using testing_support::Pty;
using testing_support::RunFor;
using testing_support::RunUntil;

namespace {

class FnThread : public Thread {
 public:
  explicit FnThread(std::function<void()> body) : body_(std::move(body)) {}
  const char* ClassName() const override { return "FnThread"; }
  int runs = 0;

 protected:
  void Event_Run() override {
    ++runs;
    body_();
  }

 private:
  std::function<void()> body_;
};

// Every yield really switches, so the order of a run is exact.
struct NoTimeSlice {
  NoTimeSlice() { platform::Scheduler::Get().SetTimeSlice(std::chrono::nanoseconds(0)); }
  ~NoTimeSlice() { platform::Scheduler::Get().SetTimeSlice(std::chrono::milliseconds(1)); }
};

}  // namespace

TEST(Threads, InterleaveOnlyAtYields) {
  NoTimeSlice exact;
  std::vector<std::string> log;
  auto body = [&log](const std::string& name) {
    return [&log, name] {
      for (int i = 0; i < 3; ++i) {
        log.push_back(name + std::to_string(i) + "a");
        log.push_back(name + std::to_string(i) + "b");  // no yield between a and b
        RuntimeBackgroundTask();
      }
    };
  };
  FnThread one(body("x")), two(body("y"));
  bool ended = false;
  two.Ended = [&](Thread&) { ended = true; };
  one.Run();
  two.Run();
  QTimer::singleShot(0, [&] { log.push_back("main"); });
  ASSERT_TRUE(RunUntil([&] { return ended && !one.IsRunning(); }));
  // Each a is followed at once by its b; the two threads alternate turn by turn.
  std::vector<std::string> threads;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == "main") continue;
    if (log[i].back() == 'a') {
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(log[i + 1], log[i].substr(0, log[i].size() - 1) + "b");
      threads.push_back(log[i]);
    }
  }
  EXPECT_EQ(threads, (std::vector<std::string>{"x0a", "y0a", "x1a", "y1a", "x2a", "y2a"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "main"), 1);
}

TEST(Threads, MainThreadYieldGivesEachReadyThreadOneTurn) {
  NoTimeSlice exact;
  int turns = 0;
  FnThread t([&] {
    for (int i = 0; i < 5; ++i) {
      ++turns;
      RuntimeBackgroundTask();
    }
  });
  t.Run();
  RuntimeBackgroundTask();  // on the main thread: one turn, no event loop
  EXPECT_EQ(turns, 1);
  RuntimeBackgroundTask();
  EXPECT_EQ(turns, 2);
  ASSERT_TRUE(RunUntil([&] { return !t.IsRunning(); }));
  EXPECT_EQ(turns, 5);
}

TEST(Threads, SecondRunOfARunningThreadIsIgnored) {
  bool release = false;
  FnThread t([&] {
    while (!release) RuntimeBackgroundTask();
  });
  t.Run();
  RunFor(20);
  EXPECT_TRUE(t.IsRunning());
  t.Run();
  release = true;
  ASSERT_TRUE(RunUntil([&] { return !t.IsRunning(); }));
  RunFor(20);
  EXPECT_EQ(t.runs, 1);
  t.Run();  // once it has ended it runs again
  ASSERT_TRUE(RunUntil([&] { return t.runs == 2 && !t.IsRunning(); }));
}

TEST(Threads, AThreadSetsAndRepaintsALabel) {
  QWidget window;
  ControlSpec spec;
  spec.name = "Status";
  spec.width = 200;
  spec.height = 20;
  Label label(&window, spec);
  window.show();
  FnThread t([&] {
    for (int i = 0; i < 50; ++i) {
      label.Text("Loading " + Str(std::int64_t{i}));
      label.Refresh(true);
      RuntimeBackgroundTask();
    }
  });
  t.Run();
  ASSERT_TRUE(RunUntil([&] { return !t.IsRunning(); }));
  EXPECT_EQ(label.Text(), "Loading 49");
}

TEST(Threads, AnExceptionEndsTheRunAndReachesItsHandler) {
  struct Failing : Thread {
    const char* ClassName() const override { return "Failing"; }
    std::string seen;
    void Event_Run() override { throw IOException("disk gone"); }
    void Event_UnhandledException(const std::exception& e) override { seen = e.what(); }
  } t;
  t.Run();
  ASSERT_TRUE(RunUntil([&] { return !t.IsRunning(); }));
  EXPECT_EQ(t.seen, "disk gone");
}

TEST(Threads, DestroyingASuspendedThreadUnwindsItsStack) {
  bool unwound = false;
  {
    FnThread t([&] {
      struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
      } guard{unwound};
      for (;;) RuntimeBackgroundTask();
    });
    t.Run();
    RunFor(10);
    EXPECT_TRUE(t.IsRunning());
  }
  EXPECT_TRUE(unwound);
}

// A port open on a pseudo-terminal whose input, when raised, is collected in `got`.
struct OpenPort {
  Pty device;
  Serial port;
  std::string got;
  OpenPort() {
    port.SerialPort(std::make_shared<SerialPort>("pty", device.Path()));
    port.DataAvailable = [this](Serial& s) { got += s.ReadAll(); };
  }
};

// A wait that polls a silent port parks: it runs a pass per park interval, not a busy loop,
// and it wakes as soon as input arrives.
TEST(Threads, ParkedWaitWakesOnItsTimerAndOnInput) {
  OpenPort link;
  auto& [device, port, got] = link;
  ASSERT_TRUE(port.Open());
  int passes = 0;
  FnThread waiter([&] {
    while (got.empty()) {
      ++passes;
      port.Poll();
      RuntimeBackgroundTask();
    }
  });
  waiter.Run();
  RunFor(300);
  EXPECT_GE(passes, 2);   // the timer wakes it now and then
  EXPECT_LT(passes, 60);  // but it does not spin
  device.Send("OK\r\n");
  ASSERT_TRUE(RunUntil([&] { return !waiter.IsRunning(); }, 2000));
  EXPECT_EQ(got, "OK\r\n");
}

// A sleeping thread is parked for its whole time: input arriving meanwhile is taken
// in by the event loop and does not wake it.
TEST(Threads, SleepParksTheThreadWhileInputIsTakenIn) {
  OpenPort link;
  auto& [device, port, got] = link;
  ASSERT_TRUE(port.Open());
  std::string seenAtWake;
  std::chrono::steady_clock::duration slept{};
  FnThread sleeper([&] {
    const auto start = std::chrono::steady_clock::now();
    port.Poll();  // a park hint left over must not shorten the sleep
    sleeper.Sleep(std::chrono::milliseconds(150));
    slept = std::chrono::steady_clock::now() - start;
    seenAtWake = got;
  });
  sleeper.Run();
  RunFor(20);
  device.Send("OK\r\n");
  ASSERT_TRUE(RunUntil([&] { return !sleeper.IsRunning(); }, 2000));
  EXPECT_GE(slept, std::chrono::milliseconds(150));
  EXPECT_EQ(seenAtWake, "OK\r\n");
}
