// The main of every test program. The library's fixed pauses are shortened
// for every test: most tests pass them many times and are about something
// else; the tests of the pauses ask for the designed lengths (DesignedPauses).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/platform/platform.h"
#include "support/channel_helpers.h"
#include "support/sockets.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The test program's own sockets (scripted servers, clients) are a host
  // application's use of the system's sockets, apart from the library's.
  std::string error;
  if (!pel::test::net::startSockets(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  plat::setFixedPauseOverride(pel::test::kShortPauseMs);
  return RUN_ALL_TESTS();
}
