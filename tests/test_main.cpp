// The main of every test program. The library's fixed pauses are shortened
// for every test: most tests pass them many times and are about something
// else; the tests of the pauses ask for the designed lengths (DesignedPauses).
#include <gtest/gtest.h>

#include "frame/platform/platform.h"
#include "support/channel_helpers.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  plat::setFixedPauseOverride(pel::test::kShortPauseMs);
  return RUN_ALL_TESTS();
}
