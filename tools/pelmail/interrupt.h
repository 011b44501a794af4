// Ctrl-C and a request to end (SIGINT, SIGTERM): the tool stops at the next
// round of its drive loop, drops its connections, removes what it had not
// finished writing and says what it did finish.
#pragma once

namespace pelmail {

// Thrown by the drive loop once a signal to end has arrived.
struct Interrupted {
  int signal;
};

// From now on SIGINT and SIGTERM are noted instead of ending the process.
// A second signal ends it at once.
void watchInterrupts();

// The signal that arrived, or 0.
int interruption();

// Throws Interrupted when a signal has arrived.
void stopIfInterrupted();

// The exit status of a run ended by the signal: 128 + its number.
int interruptedStatus(const Interrupted& i);

}  // namespace pelmail
