#include "transfer/Transfer.h"

#include <algorithm>
#include <vector>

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

// The step failed: the user is told, nothing of it goes out later, and what the
// device said that no step took is not left for the next command's answer.
static void GiveUp(const char* noReply) {
  Window1::Instance().Serial1().DiscardOutput();
  Window1::Instance().Serial1().DiscardInput();
  Show(&Window1::StatusText, noReply);
}

// How much of Window1.Reply the answer last accepted took: whatever is beyond it,
// collected or still waiting, came after that answer.
static std::size_t answered = 0;

// The longest that a step of this transfer, the erase aside, waited for its answer.
static std::chrono::steady_clock::duration slowestAnswer{};

static bool NothingSinceTheAnswer() {
  return Window1::Instance().Reply.size() == answered && !Window1::Instance().Serial1().InputWaiting();
}

void WriteFirst(const String& bytes) {
  slowestAnswer = {};
  Window1::Instance().Serial1().DiscardInput();
  Window1::Instance().Serial1().Write(bytes);
}

bool Write(const String& bytes, const char* noReply) {
  if (!NothingSinceTheAnswer()) {
    GiveUp(noReply);
    return false;
  }
  Window1::Instance().Serial1().Write(bytes);
  return true;
}

bool Quiet(Thread& self, const char* noReply) {
  using namespace std::chrono;
  const auto time = std::min<steady_clock::duration>(ReplyTimeouts().quiet + 2 * slowestAnswer, ReplyTimeouts().reply);
  const auto end = steady_clock::now() + time;
  for (;;) {
    // Through a closed port the device's last word could not be heard. What it says
    // meanwhile is taken in by the event loop and looked at every 50 ms: a slow
    // device's quiet time may last seconds, and the user learns of a stop at once.
    if (!Window1::Instance().Serial1().IsOpen() || !NothingSinceTheAnswer()) {
      GiveUp(noReply);
      return false;
    }
    const auto left = end - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    self.Sleep(std::min(ceil<milliseconds>(left), milliseconds(50)));
  }
}

bool XmitWait(const char* noReply) {
  if (Window1::Instance().Serial1().XmitWait(ReplyTimeouts().reply)) return true;
  GiveUp(noReply);
  return false;
}

int WaitForReply(std::initializer_list<const char*> accepted, Wait kind, const char* noReply) {
  const String LF = Chr(10);
  std::vector<String> lines;  // each accepted reply followed by CR LF
  for (const char* reply : accepted) lines.push_back(reply + Chr(13) + LF);
  const auto limit = kind == Wait::Erase ? ReplyTimeouts().erase : ReplyTimeouts().reply;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  Window1::Instance().Reply = "";
  for (;;) {
    const String& reply = Window1::Instance().Reply;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (SameText(reply, lines[i])) {
        answered = reply.size();
        if (kind == Wait::Step) slowestAnswer = std::max(slowestAnswer, std::chrono::steady_clock::now() - start);
        return static_cast<int>(i);
      }
    }
    // A whole line that is none of the accepted replies can never become one. No
    // answer for too long: the device is silent, or its answer went astray. Through
    // a closed port none can come.
    if (reply.find(LF) != String::npos || std::chrono::steady_clock::now() >= deadline ||
        !Window1::Instance().Serial1().IsOpen()) {
      GiveUp(noReply);
      return -1;
    }
    Window1::Instance().Serial1().Poll();
    if (kind == Wait::Erase) Window1::Instance().ProgressBar1().Refresh(true);
    RuntimeBackgroundTask();
  }
}

}  // namespace transfer
