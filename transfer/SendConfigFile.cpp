#include "transfer/SendConfigFile.h"

void SendConfigFile::Event_Run() {}
