/*
 * Runs each Thread's Event_Run on its own fiber with a fixed-size stack, all on the GUI thread,
 * switched by one Scheduler. Start queues a new fiber as ready. Passes resume each ready fiber
 * once, driven by a zero-interval timer or by RuntimeBackgroundTask on the main stack, and a fiber
 * gives control back only inside Yield. Yield keeps running within the time slice, requeues the
 * fiber, or parks it on the source named by the last ParkHint. A parked fiber waits until Wake
 * names that source or its wake time passes, which a single-shot timer watches; destroying a
 * Thread unwinds its suspended fiber through Forget.
 */
#include "platform/Thread.h"

#include <QTimer>
#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <algorithm>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "platform/Runtime.h"
#include "platform/Scheduler.h"

namespace ctx = boost::context;

// A widget repaint from a fiber needs far more than a small stack; sanitizers more still.
static constexpr std::size_t kStackSize = 2u << 20;

// AddressSanitizer must be told of every switch between stacks.
#if defined(__SANITIZE_ADDRESS__)
struct StackSwitch {
  const void* bottom = nullptr;  // the other side's stack, learnt when it switched to us
  std::size_t size = 0;
  // The fake stack saved while this side is away; a last leave passes none, so that side's fake
  // stack is dropped.
  void* fake = nullptr;
  // Called just before switching to the stack whose bottom and size are given; last marks a side
  // that is never switched back to.
  void Leave(const void* toBottom, std::size_t toSize, bool last = false) {
    __sanitizer_start_switch_fiber(last ? nullptr : &fake, toBottom, toSize);
  }
  // Called just after arriving; records the bounds of the stack just left, which the next Leave
  // back to it uses.
  void Arrive() { __sanitizer_finish_switch_fiber(fake, &bottom, &size); }
};
#else
// Without AddressSanitizer the same calls do nothing, so the scheduler code is the same in both
// builds.
struct StackSwitch {
  const void* bottom = nullptr;
  std::size_t size = 0;
  void Leave(const void*, std::size_t, bool = false) {}
  void Arrive() {}
};
#endif

struct Thread::Fiber {
  // Ready while in ready_, Parked while in parked_, Done once Event_Run has returned; Resume
  // checks Done to release the fiber.
  enum class State { Ready, Running, Parked, Done };
  Thread* owner = nullptr;
  ctx::stack_context stack;
  StackSwitch onFiber, onMain;  // the switches seen from the fiber's and the main stack
  ctx::fiber self;  // resumes the fiber while it is suspended
  ctx::fiber back;  // returns to whoever resumed it while it runs
  State state = State::Ready;
  // Set by ParkHint; the next Yield parks on it and clears it.
  const void* hint = nullptr;
  // Set by SwitchHint; makes the next Yield give up the turn even inside the time slice.
  bool switchHint = false;
  // Wake matches this by address; a sleep parks on the fiber itself.
  const void* parkedOn = nullptr;
  // When WakeExpired makes the fiber ready without any Wake: the end of a sleep, or parkInterval_
  // after parking on a source.
  platform::Scheduler::Clock::time_point wakeAt;
  platform::Scheduler::Clock::time_point sleepUntil;  // a park that is a sleep wakes then
};

Thread::Thread() = default;

Thread::~Thread() { platform::Scheduler::Get().Forget(this); }

void Thread::Run() {
  if (IsRunning()) return;  // a second Run of a running thread is ignored
  platform::Scheduler::Get().Start(this);
}

bool Thread::IsRunning() const { return fiber_ != nullptr; }

void Thread::Sleep(std::chrono::milliseconds time) {
  auto& s = platform::Scheduler::Get();
  // Scheduler::Sleep parks whatever fiber is current, so a call from another thread or from the
  // main stack returns at once instead.
  if (s.Current() == this) s.Sleep(time);
}

void Thread::Event_UnhandledException(const std::exception&) {
  platform::EndWithException(std::current_exception());
}

void RuntimeBackgroundTask() {
  auto& s = platform::Scheduler::Get();
  // Inside a fiber the yield switches to the main stack; on the main stack it runs a pass, which
  // is skipped when one is already under way.
  if (s.Current())
    s.Yield();
  else
    s.RunEachReadyOnce();
}

namespace platform {

Scheduler& Scheduler::Get() {
  static Scheduler scheduler;
  return scheduler;
}

Thread* Scheduler::Current() const { return current_ ? current_->owner : nullptr; }

void Scheduler::Start(Thread* thread) {
  auto* f = new Thread::Fiber;
  f->owner = thread;
  // The stack gets guard pages, so an overflow faults instead of running into other memory.
  ctx::protected_fixedsize_stack allocator(kStackSize);
  f->stack = allocator.allocate();
  // The fiber's control record sits in the allocated stack itself, and the lambda first runs on
  // the first Resume.
  f->self = ctx::fiber(std::allocator_arg, ctx::preallocated(f->stack.sp, f->stack.size, f->stack), allocator,
                       [f](ctx::fiber&& back) {
                         f->onFiber.Arrive();
                         // When the thread object is destroyed while suspended, the stack
                         // unwinds to here and the fiber leaves for good.
                         struct LeaveOnUnwind {
                           Thread::Fiber* f;
                           ~LeaveOnUnwind() {
                             if (std::uncaught_exceptions() > 0) f->onFiber.Leave(f->onFiber.bottom, f->onFiber.size, true);
                           }
                         } leaveOnUnwind{f};
                         // The main stack's continuation: Yield and the final return switch back
                         // through it.
                         f->back = std::move(back);
                         // A std::exception from Event_Run goes to the handler, and one thrown by
                         // the handler to EndWithException.
                         try {
                           f->owner->Event_Run();
                         } catch (const std::exception& e) {
                           try {
                             f->owner->Event_UnhandledException(e);
                           } catch (const std::exception&) {
                             EndWithException(std::current_exception());
                           }
                         }
                         f->state = Thread::Fiber::State::Done;
                         // The fiber's stack is never entered again, so its fake stack is
                         // released.
                         f->onFiber.Leave(f->onFiber.bottom, f->onFiber.size, true);
                         return std::move(f->back);
                       });
  thread->fiber_ = f;
  ready_.push_back(f);
  Kick();
}

void Scheduler::Resume(Thread::Fiber* f) {
  Thread::Fiber* previous = current_;
  current_ = f;
  f->state = Thread::Fiber::State::Running;
  // Yield measures the time slice from here.
  sliceStart_ = Clock::now();
  // The stack bottom is its lowest address: sp is the top and the stack grows down by size bytes.
  f->onMain.Leave(static_cast<char*>(f->stack.sp) - f->stack.size, f->stack.size);
  // Returns when the fiber yields or ends; the continuation stored in self resumes it next time.
  f->self = std::move(f->self).resume();
  f->onMain.Arrive();
  current_ = previous;
  if (f->state == Thread::Fiber::State::Done) Finish(f);
}

void Scheduler::Finish(Thread::Fiber* f) {
  Thread* owner = f->owner;
  owner->fiber_ = nullptr;
  delete f;  // the fiber has returned: its stack is released
  // fiber_ is already null, so IsRunning is false and an Ended handler may Run the thread again.
  if (owner->Ended) Invoke([owner] { owner->Ended(*owner); });
}

void Scheduler::Yield() {
  Thread::Fiber* f = current_;
  const auto now = Clock::now();
  if (f->hint) {
    f->state = Thread::Fiber::State::Parked;
    f->parkedOn = f->hint;
    f->hint = nullptr;
    // Parking on a source is bounded: the fiber wakes after parkInterval_ even if no Wake comes.
    f->wakeAt = f->parkedOn == f ? f->sleepUntil : now + parkInterval_;
    parked_.push_back(f);
    ArmParkTimer();
  } else if (now - sliceStart_ < slice_ && !f->switchHint) {
    return;  // still within its time slice: keep running
  } else {
    f->switchHint = false;
    f->state = Thread::Fiber::State::Ready;
    // Requeued at the back, so the other ready fibers run first.
    ready_.push_back(f);
    Kick();
  }
  f->onFiber.Leave(f->onFiber.bottom, f->onFiber.size);
  try {
    // Returns when Resume switches back to this fiber; the main stack's new continuation replaces
    // back.
    f->back = std::move(f->back).resume();
  } catch (const ctx::detail::forced_unwind&) {
    f->onFiber.Arrive();  // the thread object is being destroyed: its stack unwinds
    throw;
  }
  f->onFiber.Arrive();
}

void Scheduler::RunEachReadyOnce() {
  // Passes never nest, and none starts from inside a fiber.
  if (inPass_ || current_) return;
  RunPass();
}

void Scheduler::RunPass() {
  inPass_ = true;
  WakeExpired(Clock::now());
  // n is fixed at the start, so fibers requeued during the pass wait for the next one: with A and
  // B ready, A yields behind B, and the pass ends after B with A still queued.
  for (std::size_t n = ready_.size(); n > 0 && !ready_.empty(); --n) {
    Thread::Fiber* f = ready_.front();
    ready_.pop_front();
    Resume(f);
  }
  inPass_ = false;
  // The zero-interval timer keeps running passes only while fibers are ready.
  if (ready_.empty() && kick_) kick_->stop();
  ArmParkTimer();
}

void Scheduler::ParkHint(const void* source) {
  if (current_) current_->hint = source;
}

void Scheduler::Sleep(Clock::duration time) {
  Thread::Fiber* f = current_;
  if (!f) return;
  f->sleepUntil = Clock::now() + time;
  // Loops until the deadline, so a resume before sleepUntil parks again; a time of zero or less
  // returns without yielding.
  while (Clock::now() < f->sleepUntil) {
    f->hint = f;  // parked on itself: no source wakes it
    Yield();
  }
}

void Scheduler::SwitchHint() {
  if (current_) current_->switchHint = true;
}

void Scheduler::Wake(const void* source) {
  bool woke = false;
  for (auto it = parked_.begin(); it != parked_.end();) {
    if ((*it)->parkedOn == source) {
      (*it)->state = Thread::Fiber::State::Ready;
      ready_.push_back(*it);
      it = parked_.erase(it);
      woke = true;
    } else {
      ++it;
    }
  }
  if (woke) Kick();
}

// Schedules no pass: RunPass runs the woken fibers at once, and the park timer's handler kicks for
// itself.
void Scheduler::WakeExpired(Clock::time_point now) {
  for (auto it = parked_.begin(); it != parked_.end();) {
    if ((*it)->wakeAt <= now) {
      (*it)->state = Thread::Fiber::State::Ready;
      ready_.push_back(*it);
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void Scheduler::Kick() {
  if (!kick_) {
    kick_ = new QTimer;
    kick_->setInterval(0);
    QObject::connect(kick_, &QTimer::timeout, [this] {
      // A turn that comes while a pass or a fiber is running is skipped.
      if (!inPass_ && !current_) RunPass();
    });
  }
  if (!kick_->isActive()) kick_->start();
}

void Scheduler::ArmParkTimer() {
  if (parked_.empty()) {
    if (parkTimer_) parkTimer_->stop();
    return;
  }
  if (!parkTimer_) {
    parkTimer_ = new QTimer;
    parkTimer_->setSingleShot(true);
    parkTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(parkTimer_, &QTimer::timeout, [this] {
      WakeExpired(Clock::now());
      if (!ready_.empty()) Kick();
      ArmParkTimer();
    });
  }
  auto earliest = std::min_element(parked_.begin(), parked_.end(), [](auto* a, auto* b) {
                    return a->wakeAt < b->wakeAt;
                  })[0]->wakeAt;
  // Rounded up so the timer never fires before the wake time: 2.3 ms ahead gives 3 ms, and an
  // overdue wake gives 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
  parkTimer_->start(static_cast<int>(std::max<long long>(ms, 0)));
}

void Scheduler::Forget(Thread* thread) {
  Thread::Fiber* f = thread->fiber_;
  if (!f) return;
  ready_.erase(std::remove(ready_.begin(), ready_.end(), f), ready_.end());
  parked_.erase(std::remove(parked_.begin(), parked_.end(), f), parked_.end());
  // Cleared first, so the thread no longer counts as running while its stack unwinds.
  thread->fiber_ = nullptr;
  // Destroying a suspended fiber unwinds its stack, running the destructors there.
  Thread::Fiber* previous = current_;
  // Current reports this thread while its stack unwinds.
  current_ = f;
  f->onMain.Leave(static_cast<char*>(f->stack.sp) - f->stack.size, f->stack.size);
  f->self = ctx::fiber();
  f->onMain.Arrive();
  current_ = previous;
  delete f;
}

void ParkHint(const void* source) { Scheduler::Get().ParkHint(source); }
void SwitchHint() { Scheduler::Get().SwitchHint(); }
void Wake(const void* source) { Scheduler::Get().Wake(source); }
bool InThread() { return Scheduler::Get().Current() != nullptr; }

}  // namespace platform
