// Socket readiness and the waits for it: whether a channel's steps wait
// inside themselves, and how long a wait for input or for room lasts.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

enum ReadyMode { kReadable = 1, kWritable = 2, kException = 3 };

// Chooses the modes of the operation the driver is armed for, from the
// channel's settings as they stand. Its steps wait inside themselves, as the
// designed self-driving channel's do, unless PARAM_DRIVE_IN_CALL is 0, fast
// mode is on or the profile is the current one: then a step never waits, what
// it waits for (the rest of a line, a reply, room to send) becomes a wait
// between steps, the state is taken up again at the next step, and the
// waiting hooks say what it waits for and until when; every time limit keeps
// its length, measured from the start of its wait. It takes one line a step,
// as designed, also for the application's own loop, unless fast mode is on
// or the profile is the current one (driver/driver.h, anotherLineThisStep).
void chooseStepModes(ChannelBlock* b);
// Whether the steps of the operation under way wait inside themselves.
inline bool stepsWait(const ChannelBlock* b) { return b->waitsInStep != 0; }
// A wait of `ms` inside a step where the steps wait, else none.
inline int32_t inStepWait(const ChannelBlock* b, int32_t ms) { return stepsWait(b) ? ms : 0; }
// Whether the operation under way keeps the designed pace (no fast mode, the
// designed profile), as chosen when it was armed.
inline bool designedPace(const ChannelBlock* b) { return b->oneLineAStep != 0; }

// 1 ready, 0 not. A failed readiness query (closed socket, or none) reports
// ready in every mode.
int socketReady(plat::Socket s, int mode);
// The exception and the room of a socket in one look: -1 an exception (or a
// failed query), 1 room to send, 0 neither, as socketReady in kException
// then kWritable answers.
int socketRoom(plat::Socket s);
int waitReadable(plat::Socket s, int32_t limitMs);
int waitWritable(plat::Socket s, int32_t limitMs);
// The channel's readiness for reading: readable at once while its receive
// cache holds bytes, else as its socket. Whatever reads through the receive
// cache waits with this one, since the bytes it waits for may have been
// received already.
int waitReadable(const ChannelBlock* b, int32_t limitMs);
// Whether the channel has input to read without asking its socket: bytes in
// its receive cache that no step found wanting yet, decrypted bytes its TLS
// session holds, or the end of the connection.
bool inputHeld(const ChannelBlock* b);
// As above, for the steps that read: on a channel with a TLS session it
// takes the decrypted input into the receive cache while it waits, since the
// socket's readiness does not tell whether the session has input to give.
int waitReadable(ChannelBlock* b, int32_t limitMs);

}  // namespace pel
