#pragma once
// Cooperative threads: each runs its Event_Run on its own fiber on the GUI thread
// and switches only where it yields, so shared state needs no lock.
#include <chrono>
#include <exception>
#include <functional>

#include "platform/Member.h"

namespace platform { class Scheduler; }

class Thread : public Member {
 public:
  Thread();
  ~Thread() override;
  const char* ClassName() const override { return "Thread"; }

  // Makes the thread ready to run its Event_Run. Ignored while it is running.
  void Run();
  bool IsRunning() const;
  // From the thread itself: parks it for `time` while the event loop and the other
  // threads go on (input is still taken in). Anywhere else it returns at once.
  void Sleep(std::chrono::milliseconds time);

  // Raised on the main thread after a run has ended, by whatever path.
  std::function<void(Thread&)> Ended;

 protected:
  virtual void Event_Run() = 0;
  // An exception that left Event_Run. By default it ends the event loop and is reported.
  virtual void Event_UnhandledException(const std::exception& error);

 private:
  friend class platform::Scheduler;
  struct Fiber;
  Fiber* fiber_ = nullptr;
};

// The yield. In a thread: lets the other threads and the event loop have a turn
// (a tight loop may keep its turn for a short time slice). On the main thread:
// gives each ready thread one turn; it never re-enters the event loop.
void RuntimeBackgroundTask();
