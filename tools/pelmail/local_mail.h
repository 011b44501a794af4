// The system calls of the delivery targets: an mbox appended to under both
// of the locks Debian's mail programs take, a command run with a message on
// its standard input, the parts of a Maildir file name. The only code of
// pelmail besides safe_dir.cpp that calls the system for files.
#pragma once

#include <string>

namespace pelmail {

// Appends `bytes` to the mbox at `path` (made with `mode` when missing; a
// link is refused): the file locked with fcntl, then with the dotlock
// PATH.lock, written, flushed to the disk, and unlocked. A write or flush
// that fails (a full disk) cuts the file back to its old length, so that
// nothing of the message stays. Throws RunError.
void appendToMbox(const std::string& path, const std::string& bytes, unsigned mode);

// Whether the file's group or others may read it (never on Windows, where
// files take the access list of their directory).
bool othersCanRead(const std::string& path);

// Whether a file name may hold ':', which the Maildir info of flags
// begins with (not on Windows).
bool colonsInNames();

// Whether mbox files can be locked here as the system's mail programs lock
// them (not on Windows).
bool mboxSupported();

// Runs `command` through the shell with `bytes` on its standard input (an
// unnamed temporary file: the command may read as little of it as it likes)
// and waits for it: its exit status, or -1 when it could not be run or
// ended by a signal.
int runWithInput(const std::string& command, const std::string& bytes);

// A Maildir file name no other delivery has: the time in seconds, then
// "M" and its microseconds, "P" and the process id, "R" and random digits,
// "Q" and `count`, and the host name ('/' and ':' written as \057 and
// \072).
std::string maildirUniqueName(unsigned long count);

}  // namespace pelmail
