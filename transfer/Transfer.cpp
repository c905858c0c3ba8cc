#include "transfer/Transfer.h"

#include <vector>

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

void Write(const String& bytes) {
  Window1::Instance().Serial1().DiscardInput();
  Window1::Instance().Serial1().Write(bytes);
}

// The step failed: the user is told, and nothing of it goes out later.
static void GiveUp(const char* noReply) {
  Window1::Instance().Serial1().DiscardOutput();
  Show(&Window1::StatusText, noReply);
}

bool XmitWait(const char* noReply) {
  if (Window1::Instance().Serial1().XmitWait(ReplyTimeouts().reply)) return true;
  GiveUp(noReply);
  return false;
}

int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply) {
  std::vector<String> lines;  // each accepted reply followed by CR LF
  for (const char* reply : accepted) lines.push_back(reply + Chr(13) + Chr(10));
  const auto limit = kind == Wait::Erase ? ReplyTimeouts().erase : ReplyTimeouts().reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Window1::Instance().Reply = "";
  for (;;) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (SameText(Window1::Instance().Reply, lines[i])) return static_cast<int>(i);
    // No answer for too long: the device is silent, or its answer went astray
    // (to the reply area after a command typed meanwhile). Through a closed port
    // none can come.
    if (std::chrono::steady_clock::now() >= deadline || !Window1::Instance().Serial1().IsOpen()) {
      GiveUp(noReply);
      return -1;
    }
    Window1::Instance().Serial1().Poll();
    if (kind == Wait::Erase) Window1::Instance().ProgressBar1().Refresh(true);
    RuntimeBackgroundTask();
  }
}

}  // namespace transfer
