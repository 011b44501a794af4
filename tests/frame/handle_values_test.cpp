// Narrowing the platform's handles to the interface's 32-bit values.
#include "frame/platform/handle_values.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Case {
  uint64_t native;
  plat::Socket socket;  // expected socket value
  int file;             // expected file handle value
};

// The refused values: none (0), the platforms' invalid values (all bits set,
// as a 32-bit and a 64-bit value) and values above what the interface holds.
const Case kCases[] = {
    {0, plat::kNoSocket, -1},
    {4, 4, 4},
    {0x7FFFFFFCu, 0x7FFFFFFCu, 0x7FFFFFFC},
    {0x80000000u, 0x80000000u, -1},
    {UINT32_MAX - 1, UINT32_MAX - 1, -1},
    {UINT32_MAX, plat::kNoSocket, -1},
    {uint64_t{UINT32_MAX} + 1, plat::kNoSocket, -1},
    {uint64_t{1} << 32 | 8, plat::kNoSocket, -1},
    {UINT64_MAX, plat::kNoSocket, -1},
};

TEST(HandleValues, ValuesAreNarrowedOnlyWhenTheyFit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(plat::narrowSocket(c.native), c.socket);
    EXPECT_EQ(plat::narrowFileHandle(c.native), c.file);
  }
}

}  // namespace
