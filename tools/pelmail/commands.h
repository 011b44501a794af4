// The commands of pelmail. Each returns the exit status, or throws RunError
// with the text to print.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace pelmail {

// Sends one message through an SMTP server.
int runSend(const Options& o);

// The sendmail interface: the message on standard input, sendmail's options
// and pelmail's long ones in `args` (what follows "sendmail"); returns an
// exit status of sysexits.h.
int runSendmail(const std::vector<std::string>& args);

// Prints the number of messages in a POP3 mailbox (or an IMAP folder), and
// each one's number, size and unique id.
int runList(const Options& o);

// Fetches messages from a POP3 mailbox (or an IMAP folder) into files,
// their attachments decoded, each message checked before it counts as
// fetched.
int runFetch(const Options& o);

// Lists the folders of an IMAP server, one name a line.
int runFolders(const Options& o);

// Fetches what is new in an IMAP folder, then waits for new mail (IDLE) and
// fetches each message as it arrives, until a signal ends it.
int runWatch(const Options& o);

}  // namespace pelmail
