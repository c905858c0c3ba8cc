#include "app/Startup.h"

// Hands the whole process to ProgramMain and returns its exit status.
int main() { return ProgramMain(); }
