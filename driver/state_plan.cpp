// The state plan: the driver's own rows and the registry of the protocols'.
#include <atomic>

#include "driver/command.h"
#include "driver/connect.h"
#include "driver/protocols.h"

namespace pel {
namespace {

constexpr StateRow kDriverRows[] = {
    {State::LocalHostName, getLocalHostName},
    {State::LocalHostNameSecond, getLocalHostName},
    {State::LocalHostNameThird, getLocalHostName},
    {State::FindServer, findServerAddress},
    {State::Connect, createSocketAndConnect},
    {State::AwaitConnect, awaitConnect},
    {State::SmtpCommand, sendSmtpCommand},
    {State::SmtpCommandReply, readSmtpCommandReply},
    {State::Pop3Command, sendPop3Command},
    {State::Pop3CommandReply, readPop3CommandReply},
    {State::Quit, sendQuit},
    {State::QuitReply, readQuitReply},
};

// Room for every protocol the library speaks; filled in order, never emptied.
constexpr int kMaxProtocols = 6;
std::atomic<const ProtocolHandler*> registry[kMaxProtocols];

const StateRow* rowIn(StateTable table, int32_t state) {
  for (size_t i = 0; i < table.count; ++i) {
    if (stateNumber(table.rows[i].state) == state) return &table.rows[i];
  }
  return nullptr;
}

template <typename Visit>
void forEachProtocol(Visit visit) {
  for (const auto& slot : registry) {
    const ProtocolHandler* handler = slot.load();
    if (handler == nullptr) return;
    visit(*handler);
  }
}

}  // namespace

void useProtocol(const ProtocolHandler& handler) {
  for (auto& slot : registry) {
    const ProtocolHandler* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &handler) || expected == &handler) break;
  }
}

const StateRow* findState(int32_t state) {
  // A channel runs the same state step after step (and the count for SIZE
  // runs the composition's states in a loop): the row found last is kept.
  // Rows never move and protocols are only ever added, so a row found stays
  // the state's row.
  thread_local int32_t lastState = 0;
  thread_local const StateRow* lastRow = nullptr;
  if (lastRow != nullptr && state == lastState) return lastRow;
  const StateRow* row = rowIn(driverStates(), state);
  forEachProtocol([&](const ProtocolHandler& handler) {
    if (row == nullptr) row = rowIn(handler.states, state);
  });
  if (row != nullptr) {
    lastState = state;
    lastRow = row;
  }
  return row;
}

StateTable driverStates() { return tableOf(kDriverRows); }

void closeChannelFiles(ChannelBlock* b) {
  forEachProtocol([&](const ProtocolHandler& handler) {
    if (handler.mark == b->protocol && handler.closeFiles != nullptr) handler.closeFiles(b);
  });
}

void endFailedWork(ChannelBlock* b) {
  forEachProtocol([&](const ProtocolHandler& handler) {
    if (handler.stepFailed != nullptr) handler.stepFailed(b);
  });
}

const char* stateName(int32_t state) {
  switch (state) {
    case stateNumber(State::Idle):
      return "Idle";
#define PEL32_STATE_NAME(name, number) \
  case number:                         \
    return #name;
      PEL32_PLANNED_STATES(PEL32_STATE_NAME)
#undef PEL32_STATE_NAME
    default:
      return "?";
  }
}

}  // namespace pel
