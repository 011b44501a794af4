// The library as a command of pelmail uses it: attached for the command's
// channels, each driven by the tool, with the command's mode, log, TLS and
// login settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// (with a fresh token first, as freshToken); with --imap the same functions
// log in over IMAP and select --folder.
void startPop3Connect(int32_t chan, const Options& o);

// "connecting to IMAP server HOST" or "... POP3 ...", for error messages.
std::string connectingText(const Options& o);

// With --oauth-token-command: runs the command and gives its token to the
// channel, before each connect. Throws RunError.
void freshToken(int32_t chan, const Options& o);

// The answer to "UIDL" on a channel the tool drives. With the designed
// profile the library fills a buffer of the caller's during pelDriver, so
// the buffer lives here until the operation has ended; with the current
// profile the library keeps the answer in the channel (debug code 40).
class UidAnswer {
 public:
  // Arms "UIDL n", or "UIDL" for the whole listing when n < 1, with room
  // for `room` bytes of answer. Returns the library's result.
  int32_t ask(int32_t chan, int32_t message, int32_t room);
  // The answer, status line first, once the operation has ended.
  std::string text(int32_t chan) const;

 private:
  std::vector<char> buffer_;
};

// The unique id in a "+OK n uid" answer, or empty.
std::string uidOfAnswer(const std::string& answer);

// The numbers and unique ids of a "UIDL" listing (the lines after its
// status line).
std::vector<std::pair<int32_t, std::string>> uidListing(const std::string& answer);

}  // namespace pelmail
