#include "interrupt.h"

#include <csignal>

namespace pelmail {
namespace {

volatile std::sig_atomic_t arrived = 0;

extern "C" void noteSignal(int signal) {
  arrived = signal;
  // The next one takes its default course: a tool that does not end is
  // ended by a second Ctrl-C.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void watchInterrupts() {
  std::signal(SIGINT, noteSignal);
  std::signal(SIGTERM, noteSignal);
}

int interruption() { return arrived; }

void stopIfInterrupted() {
  if (arrived != 0) throw Interrupted{arrived};
}

int interruptedStatus(const Interrupted& i) { return 128 + i.signal; }

}  // namespace pelmail
