// The library as a command of pelmail uses it: attached for the command's
// channels, each driven by the tool, with the command's mode, log, TLS and
// login settings.
#pragma once

#include <cstdint>

#include "options.h"

namespace pelmail {

// Attaches the library for `channels` channels, all driven by the
// application, and releases it again when it goes out of scope.
class Library {
 public:
  Library(int32_t channels, const Options& o);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Arms the POP3 login on the channel, the first operation of list and fetch
// (with a fresh token first, as freshToken).
void startPop3Connect(int32_t chan, const Options& o);

// With --oauth-token-command: runs the command and gives its token to the
// channel, before each connect. Throws RunError.
void freshToken(int32_t chan, const Options& o);

}  // namespace pelmail
