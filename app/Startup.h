#pragma once
// The road of the process from its entry to its exit.

// Starts the runtime, builds the program, runs the event loop until Quit, releases
// the module-level objects and returns the runtime's exit status.
int ProgramMain();

void _Main();
void _Startup();
void _InitFileTypes();
void _NewAppInstance();
void _ApplicationAddMenuHandlers();
void _MakeDefaultView();
void Finalize();
