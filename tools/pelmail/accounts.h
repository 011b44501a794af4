// The accounts file: each account's server, login, target and sending
// settings in one place, so that a command line (and a crontab) needs only
// `pelmail -a NAME fetch`. The file is ~/.config/pelmail/config (or
// $XDG_CONFIG_HOME/pelmail/config), $PELMAIL_CONFIG, or --config FILE:
//
//   default = work
//   [account work]
//   server = imap.example.org:993
//   protocol = imap
//   security = tls
//   user = ann@example.org
//   password-command = pass show mail/work
//   maildir = ~/Mail/work
//
// Lines starting with '#' or ';' and empty lines are skipped. Options given
// on the command line win over the file's settings.
#pragma once

#include <string>
#include <vector>

namespace pelmail {

// -a NAME / --account NAME and --config FILE, taken out of the arguments.
struct AccountChoice {
  std::string name;    // empty: the file's default account, if any
  std::string config;  // empty: $PELMAIL_CONFIG, else the usual place
};

// Removes -a, --account and --config (with their values) from `args`: for
// sendmail only those before the command, for the other commands from
// anywhere. Throws UsageError.
AccountChoice takeAccountOptions(std::vector<std::string>& args);

// The command line with the chosen account's settings added as the options
// they stand for, right after the command (args[0]), each one only when the
// command uses it and the command line does not give it (or an option that
// stands in its place). No account chosen and no file: `args` as they are.
// Runs the password command when the account's password is needed. Throws
// UsageError for a file that is not an accounts file, RunError for one that
// cannot be read, that holds a password others can read, or a password
// command that fails.
std::vector<std::string> withAccount(const std::vector<std::string>& args,
                                     const AccountChoice& choice);

}  // namespace pelmail
