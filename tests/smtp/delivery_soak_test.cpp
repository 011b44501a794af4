// Many channels on one thread send through a proxy that cuts, stalls and
// answers 4xx at random: no message is reported sent that the server did not
// store. The run here is short and fixed by its seed and counts; the
// variables PEL32_SOAK_SEED, PEL32_SOAK_CHANNELS and PEL32_SOAK_MESSAGES
// make it longer (scripts/delivery-soak.sh).
#include "support/delivery_soak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pel32.h"
#include "support/channel_helpers.h"

namespace pel::test {
namespace {

int fromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? std::atoi(value) : fallback;
}

TEST(DeliverySoak, NoMessageReportedSentThatTheServerDidNotStore) {
  SoakSettings settings;
  settings.seed = static_cast<uint32_t>(fromEnvironment("PEL32_SOAK_SEED", 7));
  settings.channels = fromEnvironment("PEL32_SOAK_CHANNELS", 8);
  settings.messagesPerChannel = fromEnvironment("PEL32_SOAK_MESSAGES", 16);
  Attached lib(settings.channels);
  const SoakReport report = runDeliverySoak(settings);
  ASSERT_TRUE(report.finished);
  EXPECT_TRUE(report.sentNotStored.empty())
      << report.sentNotStored.size() << " reported sent but never stored, the first "
      << report.sentNotStored.front();
  // The run did meet faults and did send: it tested something.
  EXPECT_GT(report.faultsMet, 0);
  EXPECT_GT(report.reportedSent, 0);
  EXPECT_EQ(report.reportedSent + report.reportedFailed,
            settings.channels * settings.messagesPerChannel);
  std::printf(
      "soak seed %u: %d sent, %d failed, %d stored (%d of them reported failed), %d faults\n",
      settings.seed, report.reportedSent, report.reportedFailed, report.stored,
      report.storedButFailed, report.faultsMet);
  for (const auto& f : report.failures) std::printf("  %s: %d\n", f.first.c_str(), f.second);
}

}  // namespace
}  // namespace pel::test
