#pragma once
// What both transfers share: showing texts and progress in the window, writing to
// the device, and the rule by which they wait for the device's reply.
#include <chrono>
#include <initializer_list>

#include "platform/Strings.h"
#include "platform/Thread.h"
#include "window/Window1.h"

namespace transfer {

// How long a wait accepts silence before the transfer gives up.
struct Timeouts {
  std::chrono::milliseconds erase{120000};  // the device erases its memory first
  std::chrono::milliseconds reply{10000};   // every other step
  // How long the device must stay quiet after its last answer before a transfer
  // ends: several times a USB serial adapter's reply latency, to which twice the
  // slowest answer of the transfer is added (see Quiet).
  std::chrono::milliseconds quiet{100};
};
Timeouts& ReplyTimeouts();

// Sets a label's text and redraws it at once. The window and the label are
// fetched anew for every use.
void Show(Label& (Window1::*label)(), const String& text);
void SetBarMaximum(int maximum);
void SetBarValue(int value);
// Writes the first bytes of a transfer, which starts afresh here. Input still
// waiting answers nothing of it (a late answer to a command, a greeting), so it is
// dropped first.
void WriteFirst(const String& bytes);
// Writes bytes of a later step. Input that came after the answer last accepted
// means the device answered a step twice, or said what answers none: the two sides
// are out of step and nothing after can be trusted. Then nothing is written, the
// status line shows `noReply` and it returns false.
bool Write(const String& bytes, const char* noReply);
// Before a transfer ends: waits a quiet time and makes sure the device said nothing
// more since its last answer, which it would if the answers had shifted by a step.
// Otherwise (or when the port closes meanwhile) shows `noReply` in the status line
// and returns false, as soon as it shows. A shifted answer comes as late as the
// device's answer time after the last write, and once shifted a wait measures no
// less than half of that time: so the quiet time is `Timeouts::quiet` plus twice
// the longest that a step of this transfer (the erase aside) waited for its answer,
// and never longer than a step's time-out.
bool Quiet(Thread& self, const char* noReply);
// Waits until the written bytes are out, for at most a step's time-out. When they do
// not go out (the device stopped reading, or the port closed), shows `noReply` in the
// status line and returns false; the bytes still queued are dropped.
bool XmitWait(const char* noReply);

enum class Wait { Erase, Step };

// Empties Window1.Reply, then compares it whole with the accepted replies (each
// followed by CR LF, in the order given) until one is equal, polling the port and
// yielding between compares; in the erase wait the bar is redrawn on every pass.
// Returns the index of the accepted reply. When the wait times out, the port is
// closed (the device vanished) or a whole line came that is none of the accepted
// replies, it shows `noReply` in the status line, drops what is still queued for the
// device and returns -1.
int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply);

}  // namespace transfer
