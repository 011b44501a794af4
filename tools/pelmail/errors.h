// How pelmail fails: a wrong command line (exit status 2), or a failure that
// the library, the server or the file system reports (exit status 1), each
// with the text to print.
#pragma once

#include <cstdint>
#include <string>

namespace pelmail {

// A failure the command line causes: printed with the usage hint, exit 2.
struct UsageError {
  std::string text;
};

// A failure the library or the file system reports: printed, exit 1. The
// library's code and the server's last reply code, when they are known,
// tell sendmail's exit status.
struct RunError {
  std::string text;
  int32_t code = 0;
  int32_t reply = 0;
};

// The server the command's channels talk to, for the texts of their
// failures: what did not come from where, and within how long.
struct ServerContext {
  std::string protocol;  // "SMTP", "POP3" or "IMAP"
  std::string host;
  std::string given;  // --server as given
  int port = 0;
  int timeoutSeconds = 0;  // --timeout; 0: the library's own limits
  bool sending = false;    // send: the data goes to the server
};
void setServerContext(const ServerContext& context);

// The text without its line end and trailing blanks, as the library's error
// texts and the server's reply lines come with them.
std::string trimLineEnd(std::string text);

// The library's text for an error code of the channel, followed by the
// code; a time limit or a refused connect is said with the stage, host and
// port instead, and a fault the user can mend with the option that mends
// it.
std::string errorText(int32_t chan, int32_t code);

// Throws RunError: what was being done, and the library's text for `code`.
[[noreturn]] void failWith(int32_t chan, const std::string& what, int32_t code);

}  // namespace pelmail
