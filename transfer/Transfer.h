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
// Returns the index of the accepted reply; when the wait times out it shows
// `noReply` in the status line and returns -1.
int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply);

// The check of a firmware file's records, shared by the file check and the sender.
bool IsHexDigit(std::uint8_t c);
// The 70 characters of an S1 record of count 0x23 (address, data, checksum): all
// hexadecimal digits and the record's own checksum right.
bool IsValidS1Text(const std::uint8_t* text, int count);

}  // namespace transfer
