#include "transfer/Transfer.h"

#include "platform/Thread.h"

namespace transfer {

Timeouts& ReplyTimeouts() {
  static Timeouts timeouts;
  return timeouts;
}

void Show(Label& (Window1::*label)(), const String& text) {
  (Window1::Instance().*label)().Text(text);
  (Window1::Instance().*label)().Refresh(true);
}

void SetBarMaximum(int maximum) {
  Window1::Instance().ProgressBar1().Maximum(maximum);
  Window1::Instance().ProgressBar1().Refresh(true);
}

void SetBarValue(int value) {
  Window1::Instance().ProgressBar1().Value(value);
  Window1::Instance().ProgressBar1().Refresh(true);
}

void Write(const String& bytes) { Window1::Instance().Serial1().Write(bytes); }

void XmitWait() { Window1::Instance().Serial1().XmitWait(); }

int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply) {
  const String lineEnd = Chr(13) + Chr(10);
  const auto limit = kind == Wait::Erase ? ReplyTimeouts().erase : ReplyTimeouts().reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Window1::Instance().Reply = "";
  for (;;) {
    int index = 0;
    for (const char* reply : accepted) {
      if (SameText(Window1::Instance().Reply, reply + lineEnd)) return index;
      ++index;
    }
    // No answer for too long: the device is silent, or its answer went astray
    // (to the reply area after a command typed meanwhile).
    if (std::chrono::steady_clock::now() >= deadline) {
      Show(&Window1::StatusText, noReply);
      return -1;
    }
    Window1::Instance().Serial1().Poll();
    if (kind == Wait::Erase) Window1::Instance().ProgressBar1().Refresh(true);
    RuntimeBackgroundTask();
  }
}

bool IsHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

static int HexValue(std::uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool IsValidS1Text(const std::uint8_t* text, int count) {
  if (count != 0x23) return false;
  unsigned sum = static_cast<unsigned>(count);
  for (int i = 0; i < 70; i += 2) {
    if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) return false;
    sum += static_cast<unsigned>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
  }
  return (sum & 0xFF) == 0xFF;  // count, address, data and checksum add up to FF
}

}  // namespace transfer
