/*
 * Runs the Qt application around the program's start-up routine: RuntimeInit creates the
 * QApplication, _RuntimeRun turns the event loop, and RuntimeExit destroys it and gives the exit
 * status. File-scope state links them: Invoke and EndWithException keep the first escaping
 * exception and end the loop, _RuntimeRun rethrows it to its caller, and Quit's flag keeps the
 * loop from being entered again.
 */
#include "platform/Runtime.h"

#include <QApplication>
#include <QTimer>
#include <memory>

#include "platform/Dialogs.h"
#include "platform/Scheduler.h"
#include "platform/Window.h"

namespace {
std::unique_ptr<QApplication> application;
std::exception_ptr pendingError;  // what ended the event loop, reported by the start-up routine
bool quitting = false;
bool reportedError = false;
std::function<void()> startHook;
}  // namespace

void RuntimeInit() {
  // The program takes no arguments: Qt sees a fixed command line.
  static int argc = 1;
  static char name[] = "ktr-programmer";
  static char* argv[] = {name, nullptr};
  application = std::make_unique<QApplication>(argc, argv);
  // Closing the last window leaves the loop running; Quit or an exception ends it instead.
  QApplication::setQuitOnLastWindowClosed(false);
  quitting = false;
  reportedError = false;
  pendingError = nullptr;
}

void _RunFrameworkInitialization(void (*startup)()) { startup(); }

void _RuntimeRun() {
  if (startHook) {
    auto hook = std::move(startHook);
    startHook = nullptr;
    QTimer::singleShot(0, [hook] { platform::Invoke(hook); });
  }
  // The loop is skipped when an exception or Quit came before it began, such as from the start-up
  // routine.
  if (!pendingError && !quitting) QApplication::exec();
  if (pendingError) {
    auto error = pendingError;
    pendingError = nullptr;
    std::rethrow_exception(error);
  }
}

int RuntimeExit() {
  application.reset();
  return reportedError ? 1 : 0;
}

void _UnhandledException(const std::exception& e) {
  reportedError = true;
  MsgBox(String("An error was not handled and the program must end:\r") + e.what());
}

void Quit() {
  if (quitting) return;
  quitting = true;
  platform::CloseAllWindows();
  QCoreApplication::exit(0);
}

namespace platform {

void Invoke(const std::function<void()>& handler) {
  if (InThread()) {  // inside a thread the exception belongs to the thread's run
    handler();
    return;
  }
  try {
    handler();
  } catch (...) {
    EndWithException(std::current_exception());
  }
}

void EndWithException(std::exception_ptr error) {
  // Only the first exception is kept; later ones are dropped until _RuntimeRun rethrows it.
  if (!pendingError) pendingError = error;
  QCoreApplication::exit(1);
}

void AtEventLoopStart(std::function<void()> hook) { startHook = std::move(hook); }

bool Quitting() { return quitting; }

}  // namespace platform
