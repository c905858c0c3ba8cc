// The tests share one application object on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Runtime.h"
#include "platform/Window.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  RuntimeInit();
  const int status = RUN_ALL_TESTS();
  platform::ReleaseImplicitWindows();  // the windows go before the application object
  RuntimeExit();
  return status;
}
