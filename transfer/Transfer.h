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
// Writes bytes to the device. Input still waiting cannot answer them: it answers an
// earlier step (a device that said its reply twice), so it is dropped first.
void Write(const String& bytes);
// Waits until the written bytes are out, for at most a step's time-out. When they do
// not go out (the device stopped reading, or the port closed), shows `noReply` in the
// status line and returns false; the bytes still queued are dropped.
bool XmitWait(const char* noReply);

enum class Wait { Erase, Step };

// Empties Window1.Reply, then compares it whole with the accepted replies (each
// followed by CR LF, in the order given) until one is equal, polling the port and
// yielding between compares; in the erase wait the bar is redrawn on every pass.
// Returns the index of the accepted reply. When the wait times out, or the port is
// closed (the device vanished), it shows `noReply` in the status line, drops what is
// still queued for the device and returns -1.
int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply);

}  // namespace transfer
