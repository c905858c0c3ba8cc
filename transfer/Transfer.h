#pragma once
// What both transfers share: showing texts and progress in the window, writing to
// the device, and the rule by which they wait for the device's reply.
#include <chrono>
#include <initializer_list>

#include "platform/Strings.h"
#include "window/Window1.h"

namespace transfer {

// How long a wait accepts silence before the transfer gives up.
struct Timeouts {
  std::chrono::milliseconds erase{120000};  // the device erases its memory first
  std::chrono::milliseconds reply{10000};   // every other step
};
Timeouts& ReplyTimeouts();

// Sets a label's text and redraws it at once. The window and the label are
// fetched anew for every use.
void Show(Label& (Window1::*label)(), const String& text);
void SetBarMaximum(int maximum);
void SetBarValue(int value);
void Write(const String& bytes);
void XmitWait();

enum class Wait { Erase, Step };

// Empties Window1.Reply, then compares it whole with the accepted replies (each
// followed by CR LF, in the order given) until one is equal, polling the port and
// yielding between compares; in the erase wait the bar is redrawn on every pass.
// Returns the index of the accepted reply. When the wait times out, or the port is
// closed (the device vanished), it shows `noReply` in the status line and returns -1.
int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply);

}  // namespace transfer
