// The command line of pelmail: what it asks for, how it is read, and the
// usage text that documents it.
#pragma once

#include <string>

namespace pelmail {

struct Options {
  std::string command;
  std::string host;
  int port = 0;
  std::string from, to, cc, bcc, subject, text, textFile, attach;
  bool html = false;
  std::string user, password, passwordFile, dir, attachDir;
  bool passwordGiven = false;
  int message = 0;
  bool remove = false;
  int parallel = 1;
  std::string log;
  bool quiet = false;
  bool stats = false;
  int pollMs = 1;
  bool fast = false;
  int security = 0;  // integer parameter 101
  std::string tokenFile, token, caFile;
  bool insecure = false;
  bool classic = false;
};

// Reads and checks the command line; the command "help" stands for --help
// anywhere on it. Throws UsageError.
Options parseArgs(int argc, char** argv);

// Reads the OAuth token, and the password when it was not given on the
// command line, where every user of the machine can read it: from
// --password-file or PELMAIL_PASSWORD. Throws RunError.
void resolvePassword(Options& o);

// The port of the protocol and security the command uses.
int defaultPort(const Options& o);

// Prints the text of pelmail --help on standard output.
void printUsage();

}  // namespace pelmail
