// The command line of pelmail: what it asks for, how it is read, and the
// usage text that documents it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace pelmail {

// A file to attach, and the name to announce it under (empty: its own).
struct Attachment {
  std::string path, name;
};

struct Options {
  std::string command;
  // --server as given, and the host and port read from it.
  std::string server;
  std::string host;
  int port = 0;
  std::string from, to, cc, bcc, subject, text, textFile;
  std::vector<Attachment> attachments;  // every --attach, in order
  bool html = false;
  // send: the HTML alternative of the text, and the copy of the message sent.
  std::string htmlFile, sentCopy;
  // send: the images the HTML shows, each path with its Content-ID (name).
  std::vector<Attachment> inlineImages;
  // send: the IMAP folder the sent message is appended to, on --imap-server
  // (else --server's host) as --imap-user (else --user).
  std::string saveSent, imapServer, imapUser;
  // send and sendmail: the DKIM signatures, each a selector and its key
  // file, of the domain dkimDomain, canonicalized "relaxed" or "simple".
  std::string dkimDomain, dkimCanon;
  std::vector<Attachment> dkimKeys;  // path: the key file, name: the selector
  // sendmail: the text is a ready message, sent as it stands.
  bool readyMessage = false;
  std::string user, password, passwordFile, dir, attachDir;
  bool passwordGiven = false;
  int message = 0;
  bool remove = false;
  int parallel = 1;
  // --mode: the mode of the files fetch saves; its directories take it
  // with search added where it can be read.
  unsigned mode = 0600;
  std::string log;
  // --quiet: nothing on standard output when the command succeeds.
  bool quiet = false;
  // --json (fetch, watch): standard output has one JSON line per message
  // fetched, and nothing else.
  bool json = false;
  // --timeout: the seconds every wait for the server may last (connect,
  // greeting, reply, data); 0 keeps the library's own limits.
  int timeoutSeconds = 0;
  // --idle-minutes: how long watch's wait for new mail lasts before the
  // folder is checked and the wait begun again, in milliseconds.
  int idleMs = 5 * 60 * 1000;
  bool stats = false;
  int pollMs = 1;
  bool fast = false;
  // Integer parameter 101: 0 none, 1 --starttls, 2 --tls, 3 (the default
  // of a command that logs in) TLS when the server offers it.
  int security = 0;
  std::string tokenFile, token, caFile;
  // --pin: the SHA-256 fingerprint of the one server certificate to take.
  std::string pin;
  // --oauth-token-command: run for a fresh token before each connect.
  std::string tokenCommand;
  bool insecure = false;
  // --plain: no TLS, and the login allowed in the clear.
  bool plain = false;
  bool classic = false;
  // --imap (implied by folders and watch): the mailbox is read over IMAP,
  // in the folder --folder, and --move-to moves each saved message.
  bool imap = false;
  std::string folder = "INBOX";
  std::string moveTo;
  // fetch and watch: where each message is delivered besides --dir (at most
  // one of them).
  std::string maildir, mbox, deliverCommand;
  // The message files go to a directory of the run's own, removed when it
  // ends: a target is given and no --dir.
  bool scratchDir = false;
  // The options given, by name ("--dir"), to tell which ones a command
  // would not use.
  std::set<std::string> given;
};

// Reads and checks the command line; the command "help" stands for --help
// anywhere on it, "version" for --version. Throws UsageError.
Options parseArgs(int argc, char** argv);
// The IMAP session of send --save-sent: the command's options with the
// IMAP server, user and folder. Throws UsageError.
Options saveSentOptions(const Options& o);

// Reads the OAuth token, and the password when it was not given on the
// command line, where every user of the machine can read it: from
// --password-file or PELMAIL_PASSWORD. Throws RunError.
void resolvePassword(Options& o);

// Whether the command logs in: list and fetch always, send with --user.
bool logsIn(const Options& o);

// The first line of what the --oauth-token-command command prints: a fresh
// token. Throws RunError when the command fails or prints none.
std::string runTokenCommand(const std::string& command);
// The first line of what `command` prints, the `what` ("token",
// "password") it gives. Throws RunError when the command fails or prints
// none.
std::string firstLineOfCommand(const std::string& command, const std::string& what);

// The port of the protocol and security the command uses.
int defaultPort(const Options& o);

// The protocol of a command that reads a mailbox: "IMAP" or "POP3".
inline const char* mailboxProtocol(const Options& o) { return o.imap ? "IMAP" : "POP3"; }

// Prints the text of pelmail --help on standard output.
void printUsage();

// The version of pelmail ("3.3.2").
const char* toolVersion();

// Whether the command runs as today's mail programs do (the library's
// current profile and modern mail mode, at full speed), which is what
// pelmail does unless --classic asks for the designed behaviour.
inline bool currentBehaviour(const Options& o) { return !o.classic; }

// Whether the library's fixed waits and pacing are dropped: always with the
// current behaviour, and with --fast in the classic one.
inline bool fullSpeed(const Options& o) { return o.fast || currentBehaviour(o); }

}  // namespace pelmail
