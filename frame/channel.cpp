// The channel table and the common opening of a channel operation.
#include "frame/channel.h"

#include "frame/errors.h"
#include "frame/log.h"

namespace pel {

uint16_t channelCount = 0;
ChannelEntry channelTable[kMaxChannels];
plat::Lock* libraryLock = nullptr;
char outgoingBoundary[24];
char emptyText[1] = {0};

int32_t checkChannel(int32_t chan) {
  if (channelCount == 0) return kErrNotAttached;
  if (chan < 0 || chan >= channelCount) return kErrChannelRange;
  return 0;
}

ChannelBlock* blockOf(int32_t chan) { return channelTable[chan].block; }

void startCore(ChannelBlock* b, int32_t chan) {
  channelTable[chan].block = b;
  channelTable[chan].socket = plat::kNoSocket;
  channelTable[chan].connectError = 0;
  b->channel = chan;
  b->prevState = -2;
  b->thisState = -1;
  b->waitSocket = 0;
  b->nonBlocking = 1;
  b->autoDrive = 1;
}

void abandonLibraryLock() {
  plat::Lock* lock = libraryLock;
  libraryLock = nullptr;
  plat::lockRelease(lock);
  plat::lockDestroy(lock);
}

ChannelBlock* openOperation(int32_t chan, const Opening& opening, int32_t* error) {
  *error = checkChannel(chan);
  if (*error != 0) return nullptr;
  ChannelBlock* b = blockOf(chan);
  if (opening.marks != 0) b->protocol = opening.marks;
  const bool wrong = opening.needs != 0 && b->protocol != opening.needs;
  if (wrong && opening.testBeforeEntry) {
    *error = opening.wrongProtocol;
    return nullptr;
  }
  logEntry(b, opening.name);
  if (wrong) {
    *error = opening.wrongProtocol;
    return nullptr;
  }
  return b;
}

}  // namespace pel
