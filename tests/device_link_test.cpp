// The device link inside the program: a reply line whose end has not come yet, input
// that never pauses while a transfer waits, and reconnecting with no row selected.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Scheduler.h"
#include "platform/Serial.h"
#include "platform/Thread.h"
#include "test_support.h"
#include "transfer/Transfer.h"
#include "window/Window1.h"

using testing_support::Pty;
using testing_support::RunUntil;

namespace {

// Left installed after a test: a message box nobody expects is a failure, never a modal dialog.
void UnexpectedMessageBox(const String& text) { ADD_FAILURE() << "message box: " << text; }

// Ends the test program when a step never returns to the event loop (a handler
// that waits inside itself would freeze the window, and the test with it).
class HangGuard {
 public:
  explicit HangGuard(int seconds) : thread_([this, seconds] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
        std::fputs("The event loop stopped turning: a handler never returned\n", stderr);
        std::abort();
      }
    }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread thread_;
};

// The one window, linked to a pty that plays the device; left as it was found.
class ReplyCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseSerialPorts({});  // should the window be created now, it opens no port
    platform::SetMsgBoxHook([this](const String& text) { messages_.push_back(text); });
    Window1& w = W();
    savedPort_ = w.Serial1().SerialPort();
    savedReply_ = w.Reply;
    savedGetEntireReply_ = w.GetEntireReply;
    savedRxText_ = w.RxText().Text();
    w.Serial1().SerialPort(std::make_shared<SerialPort>("device", device_.Path()));
    ASSERT_TRUE(w.Serial1().Open());
    w.Reply = "";
    w.GetEntireReply = false;
  }
  void TearDown() override {
    Window1& w = W();
    w.Serial1().Close();
    w.Serial1().SerialPort(savedPort_);
    w.Reply = savedReply_;
    w.GetEntireReply = savedGetEntireReply_;
    w.RxText().Text(savedRxText_);
    platform::SetMsgBoxHook(UnexpectedMessageBox);
    EXPECT_TRUE(messages_.empty());
  }
  static Window1& W() { return Window1::Instance(); }

  // Runs the event loop until the device has received `bytes` in all.
  bool DeviceReceives(const std::string& bytes) {
    return RunUntil([&] {
      received_ += device_.Received();
      return received_ == bytes;
    });
  }

  Pty device_;
  std::string received_;

 private:
  std::shared_ptr<SerialPort> savedPort_;
  String savedReply_, savedRxText_;
  bool savedGetEntireReply_ = false;
  std::vector<String> messages_;
};

TEST_F(ReplyCollectorTest, ALineWithoutItsEndLeavesTheWindowServingAndCompletesWhenItComes) {
  Window1& w = W();
  w.RxText().Text("before");
  HangGuard guard(20);

  device_.Send("KTR-3600 Vers");
  ASSERT_TRUE(RunUntil([&] { return w.Reply == "KTR-3600 Vers"; })) << w.Reply;
  EXPECT_EQ(w.RxText().Text(), "before");  // a line nobody asked for is not shown

  // Meanwhile the window still serves the user: a command goes out and its answer shows.
  w.VersionPB1().Push();
  ASSERT_TRUE(DeviceReceives("ID?\r")) << received_;
  device_.Send("ID 3600-001234\r\n");
  ASSERT_TRUE(RunUntil([&] { return w.RxText().Text() == "ID 3600-001234\r\n"; })) << w.RxText().Text();
  EXPECT_EQ(w.Reply, "KTR-3600 Vers");

  // The late rest of the line is appended where the line stopped.
  device_.Send("ion 2.10\r\n");
  EXPECT_TRUE(RunUntil([&] { return w.Reply == "KTR-3600 Version 2.10\r\n"; })) << w.Reply;
}

// A transfer's wait, on a thread of its own.
class WaitingTransfer : public Thread {
 public:
  const char* ClassName() const override { return "WaitingTransfer"; }
  int result = 0;

 protected:
  void Event_Run() override { result = transfer::WaitForReply({"OK"}, transfer::Wait::Step, "no reply"); }
};

// Input that keeps coming faster than it is collected, with no line end: the wait
// still gets its turns, and with them its time-out. Every yield really switches, so
// more input arrives between any two characters the collector takes.
TEST_F(ReplyCollectorTest, InputThatNeverPausesStillLetsAWaitingTransferTimeOut) {
  Window1& w = W();
  HangGuard guard(20);
  platform::Scheduler::Get().SetTimeSlice(std::chrono::nanoseconds(0));
  const auto savedTimeouts = transfer::ReplyTimeouts();
  const String savedStatus = w.StatusText().Text();
  transfer::ReplyTimeouts().reply = std::chrono::milliseconds(200);
  WaitingTransfer waiting;
  waiting.Run();
  const std::string chunk(16384, 'x');
  const bool ended = RunUntil([&] {
    device_.Offer(chunk, 0);  // as much as the terminal takes now
    return !waiting.IsRunning();
  }, 10000);
  transfer::ReplyTimeouts() = savedTimeouts;
  platform::Scheduler::Get().SetTimeSlice(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.result, -1);
  EXPECT_EQ(w.StatusText().Text(), "no reply");
  w.StatusText().Text(savedStatus);
}

// The end of a transfer: one step answered, then the quiet time before "Done".
class EndingTransfer : public Thread {
 public:
  const char* ClassName() const override { return "EndingTransfer"; }
  int answer = -2;
  bool quiet = true;

 protected:
  void Event_Run() override {
    transfer::WriteFirst("MPURec\r");
    answer = transfer::WaitForReply({"OK"}, transfer::Wait::Step, "no reply");
    if (answer == 0) quiet = transfer::Quiet(*this, "no reply");
  }
};

// A slow device makes the quiet time before the end long, and a device that vanishes
// meanwhile, or answers once more late in it, ends the transfer without "Done".
TEST_F(ReplyCollectorTest, TheQuietTimeOutlastsASlowAnswerAndEndsWhenTheDeviceVanishes) {
  Window1& w = W();
  HangGuard guard(20);
  const String savedStatus = w.StatusText().Text();
  for (const bool vanishes : {false, true}) {  // the device vanishes last: the port stays closed
    SCOPED_TRACE(vanishes ? "the device vanishes" : "a late answer");
    received_.clear();
    w.StatusText().Text("");
    EndingTransfer ending;
    ending.Run();
    ASSERT_TRUE(DeviceReceives("MPURec\r")) << received_;
    testing_support::RunFor(1000);  // a slow answer: the quiet time becomes 100 ms + 2 x 1 s
    device_.Send("OK\r\n");
    ASSERT_TRUE(RunUntil([&] { return ending.answer != -2; }));
    ASSERT_EQ(ending.answer, 0);
    testing_support::RunFor(300);  // well past the quiet time of a quick device, well within this one
    ASSERT_TRUE(ending.IsRunning());
    if (vanishes)
      device_.HangUp();
    else
      device_.Send("OK\r\n");  // the answer to a step the program had taken as answered
    EXPECT_TRUE(RunUntil([&] { return !ending.IsRunning(); }));
    EXPECT_FALSE(ending.quiet);
    EXPECT_EQ(w.StatusText().Text(), "no reply");
  }
  w.StatusText().Text(savedStatus);
}

// With no row selected the label shows "No" by the time the message box appears, and keeps it.
TEST(Reconnect, WithNoRowSelectedShowsNoBeforeTheMessageAndKeepsIt) {
  platform::UseSerialPorts({});  // should the window be created now, it lists no port
  Window1& w = Window1::Instance();
  if (w.PortPopup().ListIndex() >= 0) GTEST_SKIP() << "a row of the port list is selected";
  const String savedLabel = w.Connected_Text().Text();
  const auto savedIndex = w.SelectedIndex;
  w.Connected_Text().Text("True");
  std::vector<std::pair<String, String>> shown;  // each message and the label at that moment
  platform::SetMsgBoxHook([&](const String& text) { shown.emplace_back(text, w.Connected_Text().Text()); });

  w.ConnectPB().Push();

  platform::SetMsgBoxHook(UnexpectedMessageBox);
  const std::vector<std::pair<String, String>> expected = {{"Error opening serial port. Invalid serial Port:-1", "No"}};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(w.Connected_Text().Text(), "No");
  EXPECT_EQ(w.SelectedIndex, -1);
  EXPECT_FALSE(w.Serial1().IsOpen());
  w.Connected_Text().Text(savedLabel);
  w.SelectedIndex = savedIndex;
}

}  // namespace
