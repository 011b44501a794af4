// The state plan: every named state has exactly one row, in the driver's
// table or in one protocol's, and the driver finds each once the protocols
// are registered.
#include <gtest/gtest.h>

#include <vector>

#include "driver/protocols.h"
#include "driver/states.h"
#include "imap/imap.h"
#include "pop3/pop3.h"
#include "secure/tls_step.h"
#include "smtp/smtp.h"

using namespace pel;

namespace {

std::vector<StateTable> allTables() {
  return {driverStates(), tlsSteps.states, smtpProtocol.states, pop3Protocol.states,
          imapProtocol.states};
}

int rowsOf(State state) {
  int rows = 0;
  for (const StateTable& table : allTables()) {
    for (size_t i = 0; i < table.count; ++i) {
      if (table.rows[i].state == state) ++rows;
    }
  }
  return rows;
}

}  // namespace

TEST(StatePlan, EveryStateHasExactlyOneRow) {
  for (State state : kPlannedStates) {
    EXPECT_EQ(rowsOf(state), 1) << stateName(stateNumber(state)) << " (" << stateNumber(state)
                                << ")";
  }
  // Idle is the driver's own end of the work, never a row.
  EXPECT_EQ(rowsOf(State::Idle), 0);
  size_t rows = 0;
  for (const StateTable& table : allTables()) rows += table.count;
  EXPECT_EQ(rows, std::size(kPlannedStates)) << "a row of a state the list does not name";
}

TEST(StatePlan, RegisteredProtocolsAreFoundWithTheirWork) {
  // Registering twice changes nothing.
  for (int i = 0; i < 2; ++i) {
    useProtocol(tlsSteps);
    useProtocol(smtpProtocol);
    useProtocol(pop3Protocol);
    useProtocol(imapProtocol);
  }
  for (const StateTable& table : allTables()) {
    for (size_t i = 0; i < table.count; ++i) {
      const StateRow& row = table.rows[i];
      const StateRow* found = findState(stateNumber(row.state));
      ASSERT_NE(found, nullptr) << stateName(stateNumber(row.state));
      EXPECT_EQ(found->run, row.run) << stateName(stateNumber(row.state));
    }
  }
  EXPECT_EQ(findState(stateNumber(State::Idle)), nullptr);
  EXPECT_EQ(findState(777), nullptr);
}

TEST(StatePlan, NamesOfStates) {
  const struct {
    int32_t number;
    const char* name;
  } cases[] = {{0, "Idle"},           {101, "LocalHostName"},    {202, "Helo"},
               {313, "RetrievalEnd"}, {399, "Pop3CommandReply"}, {777, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(stateName(c.number), c.name) << c.number;
}
