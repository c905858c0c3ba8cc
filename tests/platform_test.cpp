#include <gtest/gtest.h>

#include "platform/Strings.h"

TEST(Strings, Basics) {
  EXPECT_EQ(Val("&h23"), 35);
}
