// The driver step: one paced, time-limited step of a channel per call.
#include "driver/driver.h"

#include <cstdarg>

#include "driver/connect.h"
#include "driver/protocols.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "pel32.h"

namespace pel {

void paceReply(ChannelBlock* b, uint32_t now) {
  pace(b, now, static_cast<uint32_t>(globalParams.afterSendPause),
       static_cast<uint32_t>(globalParams.replyLimit));
}

namespace {

void logErrorText(ChannelBlock* b, int32_t code) {
  char text[128];
  pelErrorText(b->channel, code, text, sizeof text);
  logText(b, text);
}

// The trace of the step just performed: the line sent and the reply read.
void logStepEnd(ChannelBlock* b) {
  if (!logOpen(b)) return;
  if (b->sendLine[0] != 0) {
    logText(b, "S: ");
    logText(b, b->sendLine);
    logText(b, "\r\n");
  }
  // A reply shows once it is whole.
  if (b->replyText[0] != 0 && b->replyUsed == 0) logReply(b, b->replyText);
}

// The fresh send and reply lines every step starts with. A reply whose
// first lines an earlier step took is taken up where it was left.
void startStepLines(ChannelBlock* b) {
  b->sendLine[0] = 0;
  if (b->replyUsed == 0) b->replyText[0] = 0;
}

// No step was due. The yield serves a loop that calls again at once; in fast
// mode the caller is expected to wait (statistics 100 to 102), so none.
int32_t nothingDue(ChannelBlock* b) {
  if (!b->fastMode) plat::yieldThread();
  return kNothingDue;
}

// The idle state ends the work; it leaves `prevState` alone.
int32_t performIdle(ChannelBlock* b) {
  b->thisState = -1;
  b->wakeTime = 0;
  b->deadline = 0;
  return 0;
}

}  // namespace

namespace {

// The stage a state belongs to, for statistic 120: what did not come when
// a step of it failed. The driver's own states connect; a protocol's row
// names its stage, a reply's when it names none.
char stageOf(int32_t state) {
  const StateId id{state};
  if (id == State::TlsHandshake) return PEL_STAGE_TLS;
  if (state >= stateNumber(State::LocalHostName) && state <= stateNumber(State::AwaitConnect)) {
    return PEL_STAGE_CONNECT;
  }
  const StateRow* row = findState(state);
  return row != nullptr && row->stage != 0 ? row->stage : PEL_STAGE_REPLY;
}

}  // namespace

int32_t failStep(ChannelBlock* b, int32_t socketCode, int32_t errorCode) {
  if (logOpen(b)) {
    logFormat(b, "ERROR(%d): SockCode=%d PelCode=%d PrevState=%d ThisState=%d NextState=%d\r\n",
              static_cast<int32_t>(plat::tickCount()), socketCode, errorCode, b->prevState,
              b->thisState, b->nextState);
    if (errorCode < 0) logErrorText(b, errorCode);
    if (socketCode < 0) logErrorText(b, socketCode);
  }
  if (errorCode < 0) {
    // Between steps (a deadline passed) the stage is that of the state that
    // was waiting.
    b->failedStage = stageOf(b->thisState > 0 ? b->thisState : b->nextState);
    goTo(b, State::Idle);
    b->prevState = b->thisState;
    b->thisState = -1;
    b->socketError = socketCode;
    closeChannelSocket(b);
    // The work the step belonged to ends with it: a retrieval's files are
    // closed now, and an attachment it cut short is not reported as saved.
    endFailedWork(b);
  }
  plat::yieldThread();
  return errorCode;
}

void writeBanner(ChannelBlock* b) {
  logFormat(b, "PEL Win32 Version %d.%d.%d Build %d\r\n", (kVersion >> 8) & 0xFF,
            (kVersion >> 4) & 0x0F, kVersion & 0x0F, kBuild);
}

int32_t failedSend(ChannelBlock* b, int32_t sendResult, int32_t failCode) {
  if (sendResult == 0) return 0;
  if (sendResult == kErrTimedOut) return failStep(b, 0, kErrTimedOut);
  return failStep(b, sendResult, failCode);
}

int32_t sendCommand(ChannelBlock* b, uint32_t now, StateId next, int32_t failCode,
                    const char* format, ...) {
  va_list args;
  va_start(args, format);
  plat::formatTextV(b->sendLine, sizeof b->sendLine, format, args);
  va_end(args);
  // Message data an abandoned operation left gathered goes out first, as it
  // would have gone had each line been sent on its own.
  int32_t r = flushOutput(b);
  if (r != 0) return failedSend(b, r, failCode);
  int32_t sent = putLine(b, b->sendLine);
  if (sent < 0) return failStep(b, sent, failCode);
  // What the socket did not take yet goes before the next step, and fails
  // as this command would.
  b->outputFailCode = failCode;
  paceReply(b, now);
  goTo(b, next);
  return 0;
}

bool anotherLineThisStep(ChannelBlock* b, StepLines* taken, int32_t bytes, bool ready) {
  // The operation's pace, chosen as it was armed (chooseStepModes).
  if (!ready || b->oneLineAStep != 0 || b->nextState != b->thisState) return false;
  ++taken->lines;
  taken->bytes += bytes;
  if (taken->lines >= kStepLinesMax || taken->bytes >= kStepBytesMax) return false;
  logStepEnd(b);
  ++b->stepCount;
  startStepLines(b);
  return true;
}

}  // namespace pel

using namespace pel;

int32_t PELAPI pelDriver(int32_t chan) {
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  ChannelBlock* b = blockOf(chan);
  startStepLines(b);
  const uint32_t now = plat::tickCount();
  // A wake time or deadline of 0 means none.
  if (b->wakeTime != 0 && tickBefore(now, b->wakeTime)) return nothingDue(b);
  if (b->deadline != 0 && tickBefore(b->deadline, now) && !connectAttemptTimedOut(b, now)) {
    return failStep(b, 0, kErrTimedOut);
  }
  // A name lookup runs beside the driver: no step is due until it ends.
  if (lookupPending(b)) return nothingDue(b);
  // Output a step that never waits left held goes out before the next step.
  r = drainOutput(b, now);
  if (r < 0) return r == kErrTimedOut ? failStep(b, 0, r) : failStep(b, r, b->outputFailCode);
  if (r > 0) {
    b->awaitedEvent = kAwaitRoom;
    return nothingDue(b);
  }
  // As designed a step that waits for room asks the socket first. Away from
  // that pace the step runs: what the socket does not take now is held and
  // goes out before the next step, so the query would only cost a system
  // call beside the send.
  if (b->waitSocket && designedPace(b) && !socketReady(b->socket, kWritable)) {
    return nothingDue(b);
  }
  b->waitSocket = 0;
  b->awaitedEvent = kAwaitNothing;
  b->thisState = b->nextState;
  if (b->thisState > 0) ++b->stepCount;
  if (logOpen(b) && b->prevState != b->thisState) {
    logFormat(b, "<%3d:%d>\r\n", b->thisState, static_cast<int32_t>(now));
  }
  if (b->thisState == stateNumber(State::Idle)) return performIdle(b);
  const StateRow* state = findState(b->thisState);
  if (state == nullptr) {
    logFormat(b, "ERROR! Unknown state %d\r\n", b->thisState);
  } else {
    r = state->run(b, now);
    if (r < 0) return r;
  }
  logStepEnd(b);
  b->prevState = b->thisState;
  b->thisState = -1;
  return b->nextState;
}
