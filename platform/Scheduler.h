#pragma once
// The scheduler of the cooperative threads (internal to the framework layer).
#include <chrono>
#include <deque>
#include <vector>

#include "platform/Thread.h"

class QTimer;

namespace platform {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  static Scheduler& Get();

  Thread* Current() const;
  void Start(Thread* thread);
  void Yield();               // the yield inside a thread
  void RunEachReadyOnce();    // the yield on the main thread
  // Set by a poll that found nothing: the caller's next yield parks it until
  // `source` has news (Wake) or the park interval has passed.
  void ParkHint(const void* source);
  // Parks the running thread for `time`; nothing but its end wakes it sooner.
  void Sleep(Clock::duration time);
  // Set by a poll whose input another handler is taking: the caller's next yield
  // really switches (the time slice is for work, not for waiting).
  void SwitchHint();
  void Wake(const void* source);
  void Forget(Thread* thread);  // the thread object is being destroyed

  // Tuning, also for tests.
  void SetTimeSlice(std::chrono::nanoseconds slice) { slice_ = slice; }

 private:
  Scheduler() = default;
  void Resume(Thread::Fiber* fiber);
  void Finish(Thread::Fiber* fiber);
  void RunPass();
  void WakeExpired(Clock::time_point now);
  void Kick();
  void ArmParkTimer();

  std::deque<Thread::Fiber*> ready_;
  std::vector<Thread::Fiber*> parked_;
  Thread::Fiber* current_ = nullptr;
  Clock::time_point sliceStart_;
  std::chrono::nanoseconds slice_ = std::chrono::milliseconds(1);
  std::chrono::milliseconds parkInterval_ = std::chrono::milliseconds(200);  // input and closing wake it sooner
  bool inPass_ = false;
  QTimer* kick_ = nullptr;
  QTimer* parkTimer_ = nullptr;
};

// A poll found nothing: let the running thread's next yield park it (no-op on the main thread).
void ParkHint(const void* source);
// A poll found input that a running handler takes: the next yield gives that handler its turn.
void SwitchHint();
// `source` has news: its parked threads become ready.
void Wake(const void* source);
bool InThread();

}  // namespace platform
