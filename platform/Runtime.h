#pragma once
// The runtime: start, event loop, end, and the report of an exception that nothing handled.
#include <exception>
#include <functional>

#include "platform/Strings.h"

void RuntimeInit();                                   // the first call of the process
void _RunFrameworkInitialization(void (*startup)());  // runs the start-up routine once
void _RuntimeRun();                                   // the event loop, until Quit
int RuntimeExit();                                    // ends the runtime; the exit status
void _UnhandledException(const std::exception& e);    // shows the exception to the user
void Quit();                                          // closes the windows and ends the event loop

namespace platform {

// Runs an event handler. An exception that leaves it ends the event loop; the
// start-up routine then reports it and shuts down.
void Invoke(const std::function<void()>& handler);

// Ends the event loop with this exception, from where a handler's path does not apply.
void EndWithException(std::exception_ptr error);

// Test seam: runs once the event loop has started (the driver's script).
void AtEventLoopStart(std::function<void()> hook);

bool Quitting();

}  // namespace platform
