// The whole road from start-up to exit: the program's own start-up, with the
// system's port list, the message box and the first turn of the event loop replaced.
#include <gtest/gtest.h>

#include <QWidget>
#include <string>
#include <vector>

#include "app/MenuBar1.h"
#include "app/MyFileTypes.h"
#include "app/Startup.h"
#include "platform/Dialogs.h"
#include "platform/Menus.h"
#include "platform/Runtime.h"
#include "platform/Serial.h"
#include "window/Window1.h"

namespace {

// Every text passed to the message-box hook, so tests can check what would have been shown;
// Prepare clears it, as all tests share it.
std::vector<std::string> messages;

// Start-up sees no serial ports and shows no real message box. atLoopStart runs on the first turn
// of the event loop, inside ProgramMain().
void Prepare(std::function<void()> atLoopStart) {
  messages.clear();
  platform::UseSerialPorts({});
  platform::SetMsgBoxHook([](const String& text) { messages.push_back(text); });
  platform::AtEventLoopStart(std::move(atLoopStart));
}

}  // namespace

TEST(Startup, OneWindowOfItsSizeThenQuitEndsWithStatusZero) {
  bool checked = false;
  // The checks run inside the loop, the only time the window exists. checked proves the callback
  // ran at all.
  Prepare([&] {
    Window1& window = Window1::Instance();
    EXPECT_EQ(&window, &Window1::Instance());
    EXPECT_EQ(platform::ImplicitWindow("Window1.Window1"), &window);
    EXPECT_EQ(window.Title(), "KTR-3600 Programmer");
    EXPECT_EQ(window.Width(), 750);
    EXPECT_EQ(window.Height(), 503);
    EXPECT_EQ(window.Widget()->minimumSize(), window.Widget()->maximumSize());  // fixed size
    const Qt::WindowFlags flags = window.Widget()->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.MenuBar(), &MenuBar1::Instance());
    EXPECT_EQ(platform::ApplicationObject()->MenuBar(), &MenuBar1::Instance());
    for (const char* type : {"BinConfig", "text/plain", "S19", "KTR"}) EXPECT_NE(platform::RegisteredFileType(type), nullptr) << type;
    // The fresh window's own properties before and after its Open event.
    EXPECT_EQ(window.SerialPortCount, 0);
    EXPECT_EQ(window.Reply, "");
    EXPECT_FALSE(window.GetEntireReply);
    EXPECT_EQ(window.f, nullptr);
    checked = true;
    // Quit ends the event loop, so ProgramMain() returns and shutdown runs.
    window.ChooseMenuItem(window.FileQuit());
  });
  EXPECT_EQ(ProgramMain(), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(messages.empty());
  // Shutdown released the module-level objects.
  EXPECT_EQ(platform::ImplicitWindow("Window1.Window1"), nullptr);
  EXPECT_EQ(MenuBar1::_implicitInstance, nullptr);
  EXPECT_EQ(MyFileTypes::BinConfig(), nullptr);
  EXPECT_EQ(MyFileTypes::KTR(), nullptr);
  EXPECT_EQ(MyFileTypes::pText, nullptr);
  EXPECT_EQ(MyFileTypes::pS19, nullptr);
}

TEST(Startup, AnExceptionThatLeavesTheEventLoopIsShownAndShutdownStillRuns) {
  // The exception leaves the event loop through ProgramMain(). It must appear in exactly one
  // message and give a nonzero status, and the module-level objects must still be released.
  Prepare([] { throw IOException("the disk went away"); });
  const int status = ProgramMain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("the disk went away"), std::string::npos) << messages[0];
  EXPECT_NE(status, 0);
  EXPECT_EQ(platform::ImplicitWindow("Window1.Window1"), nullptr);
  EXPECT_EQ(MenuBar1::_implicitInstance, nullptr);
  EXPECT_EQ(MyFileTypes::KTR(), nullptr);
}
