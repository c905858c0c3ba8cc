#include "transfer/SendMPUCode.h"

void SendMPUCode::Event_Run() {}
