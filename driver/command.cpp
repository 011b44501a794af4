// The raw command of pelCommand, on a channel of either protocol.
#include "driver/command.h"

#include "driver/driver.h"
#include "driver/operation.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/text.h"
#include "pel32.h"

namespace pel {
namespace {

constexpr int32_t kCommandMax = 32;

}  // namespace

// The raw command goes out as the application wrote it, cut to its field.
int32_t sendPop3Command(ChannelBlock* b, uint32_t now) {
  return sendCommand(b, now, State::Pop3CommandReply, kErrSocketWrite, "%s", b->commandText);
}

// Only the first line of the answer is read; a multi-line answer leaves the
// rest on the connection.
int32_t readPop3CommandReply(ChannelBlock* b, uint32_t) {
  return onReply(b, pollPop3Reply(b), [&] { goTo(b, State::Idle); });
}

int32_t sendSmtpCommand(ChannelBlock* b, uint32_t now) {
  return sendCommand(b, now, State::SmtpCommandReply, kErrSocketWrite, "%s", b->commandText);
}

int32_t readSmtpCommandReply(ChannelBlock* b, uint32_t) {
  return onReply(b, pollSmtpReply(b), [&] { goTo(b, State::Idle); });
}

}  // namespace pel

using namespace pel;

int32_t PELAPI pelCommand(int32_t chan, const char* text) {
  int32_t r;
  ChannelBlock* b = openOperation(chan, {"pelCommand"}, &r);
  if (b == nullptr) return r;
  if (text == nullptr) return kErrNullPointer;
  copyText(b->commandText, text, kCommandMax);
  b->resumeState = 0;
  b->socketError = 0;
  b->failedStage = 0;
  State first = State::Idle;
  if (b->protocol == 'P') {
    first = State::Pop3Command;
  } else if (b->protocol == 'S') {
    first = State::SmtpCommand;
  } else {
    // No session on the channel: the code is the one of an unusable server.
    return kErrIllegalServer;
  }
  return armAndDrive(b, first, SocketWait::Keep, TimerReset::WhenDriving);
}
