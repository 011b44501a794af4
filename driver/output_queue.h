// Output of a channel: single lines sent at once, and the gathered output in
// which message data waits in the channel's output area to reach the socket
// in large writes. The socket is closed with the area emptied.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// One send of all the bytes: the count sent, or -1.
int32_t putBytes(plat::Socket s, const char* bytes, int32_t count);
// Sends the text with CR LF; the area needs three spare bytes after the text.
int32_t putLine(plat::Socket s, char* text);
// The same on a channel: through its TLS session when it has one (waiting
// for room as gathered output does), else as above.
int32_t putLine(ChannelBlock* b, char* text);

// Adds bytes to the output. 0; or, when the area cannot take them, the
// result of sending what it holds first (as flushOutput).
int32_t queueOutput(ChannelBlock* b, const char* bytes, int32_t count);
// Where `count` bytes can be written behind the held output without moving
// or sending any of it, or nullptr while the area has no such room.
inline char* outputTail(ChannelBlock* b, int32_t count) {
  return count <= kOutputArea - b->outputUsed ? b->output + b->outputUsed : nullptr;
}
// Holds the `count` bytes written at outputTail, as queueOutput holds the
// bytes it copies; the first bytes held start the wait for the socket.
void startHeldOutput(ChannelBlock* b);
inline void holdWrittenOutput(ChannelBlock* b, int32_t count) {
  if (b->outputUsed == 0) startHeldOutput(b);
  b->outputUsed += count;
  if (b->outputUsed > b->outputWritten) b->outputWritten = b->outputUsed;
}
// The bytes held.
inline int32_t queuedOutput(const ChannelBlock* b) { return b->outputUsed - b->outputSent; }
// Wipes the output area but the bytes held and not yet sent: what went out
// (a login line among it) leaves memory.
void wipeSentOutput(ChannelBlock* b);
// Empties the output area and wipes all that passed through it, and ends
// the wait for a reply after it: for a socket that is being dropped.
void discardOutput(ChannelBlock* b);
// Sends every byte held, waiting for room while the socket takes none: 0;
// -1 when a send failed; -8 when the socket took nothing for integer
// parameter 11 ms. The area is empty afterwards either way. On a channel
// whose steps never wait, it sends what the socket takes now, and the rest
// goes before the next step (drainOutput).
int32_t flushOutput(ChannelBlock* b);
// Sends what the socket takes now of the bytes held, without waiting; the
// rest stays held. 0, or -1 when a send failed.
int32_t pushOutput(ChannelBlock* b);
// Before a step of a channel whose steps never wait: sends held output that
// must go first. 0 when the step may run; 1 while the socket takes no more
// (the step waits for room); -1 when a send failed; -8 when the socket took
// nothing for integer parameter 11 ms.
int32_t drainOutput(ChannelBlock* b, uint32_t now);
// Marks the bytes about to be held or sent as ending with a line whose reply
// is awaited: from now until the reply is read, input that is there before
// a send is noted, since it came before the line had gone and answers
// something else (an earlier command, a server giving up, a stale reply).
void awaitReplyAfterOutput(ChannelBlock* b);
// Whether input came before the marked line had all gone out; ends the mark.
bool inputCameBeforeEnd(ChannelBlock* b);
// Whether held output holds the next step back, and the milliseconds until
// its time limit ends the wait for room (-1 when nothing is held back).
bool outputHeldBack(const ChannelBlock* b);
int32_t outputDueMs(const ChannelBlock* b, uint32_t now);

}  // namespace pel
