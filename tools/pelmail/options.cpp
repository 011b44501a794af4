#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "errors.h"
#include "local_mail.h"
#include "pel32.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace pelmail {
namespace {

// The command's standard output as a stream, and its end: the system's own
// calls on each system.
FILE* openPipe(const char* command) {
#ifdef _WIN32
  return _popen(command, "r");
#else
  return popen(command, "r");
#endif
}

// The command's exit status; -1 when it did not exit by itself.
int closePipe(FILE* pipe) {
#ifdef _WIN32
  return _pclose(pipe);
#else
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

constexpr int kMaxChannels = 128;
const char kPasswordVariable[] = "PELMAIL_PASSWORD";

// The options after the command, one at a time. An option's value is the
// argument after it, or follows '=' in the same argument (--name=value).
class OptionReader {
 public:
  explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

  // Moves to the next option; false when none is left.
  bool next() {
    if (++index_ >= args_.size()) return false;
    name_ = args_[index_];
    inlineValue_.reset();
    size_t eq = name_.find('=');
    if (name_.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue_ = name_.substr(eq + 1);
      name_ = name_.substr(0, eq);
    }
    return true;
  }

  const std::string& name() const { return name_; }

  // The option as it was given, value and all.
  const std::string& given() const { return args_[index_]; }

  std::string value() {
    if (inlineValue_) return *inlineValue_;
    if (index_ + 1 >= args_.size()) throw UsageError{name_ + " needs a value"};
    return args_[++index_];
  }

  // The option is a flag: it takes no value.
  void flag() const {
    if (inlineValue_) throw UsageError{name_ + " takes no value"};
  }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = 0;  // the command
  std::string name_;
  std::optional<std::string> inlineValue_;
};

void setFlag(OptionReader& reader, bool& flag) {
  reader.flag();
  flag = true;
}

// --mode: octal, its owner's reading and writing at least, and no bit
// beyond reading and writing (directories take their search bits apart).
unsigned parseFileMode(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 8);
  if (text.empty() || text[0] == '-' || text[0] == '+' || *end != '\0' || errno != 0 ||
      (value & 0600) != 0600 || (value & ~0666ul) != 0) {
    throw UsageError{
        "--mode needs an octal mode of reading and writing bits that keeps the "
        "owner's own (0600, 0640, 0660, 0644 or 0666), not '" +
        text + "'"};
  }
  return static_cast<unsigned>(value);
}

int parseNumber(const std::string& option, const std::string& text, int low, int high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError{option + " needs a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'"};
  }
  return static_cast<int>(value);
}

// HOST, HOST:PORT, an IPv6 address alone ("::1") or in brackets with or
// without a port ("[::1]", "[::1]:2525").
void parseServer(const std::string& text, Options& o) {
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) throw UsageError{"--server " + text + ": ']' is missing"};
    o.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      throw UsageError{"--server " + text + ": ':PORT' expected after ']'"};
    }
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const size_t colon = text.rfind(':');
    const bool oneColon = colon != std::string::npos && text.find(':') == colon;
    o.host = oneColon ? text.substr(0, colon) : text;
    if (oneColon) port = text.substr(colon + 1);
  }
  if (!port.empty() || (!text.empty() && text.back() == ':'))
    o.port = parseNumber("--server", port, 1, 65535);
}

// --server, --tls, --starttls, --plain, --ca-file, --insecure, --imap and
// --folder.
bool readConnectionOption(OptionReader& r, Options& o) {
  const std::string& name = r.name();
  if (name == "--server") {
    o.server = r.value();
    parseServer(o.server, o);
  } else if (name == "--tls" || name == "--starttls") {
    r.flag();
    o.security = name == "--tls" ? 2 : 1;
  } else if (name == "--plain") {
    setFlag(r, o.plain);
  } else if (name == "--ca-file") {
    o.caFile = r.value();
  } else if (name == "--pin") {
    o.pin = r.value();
  } else if (name == "--insecure") {
    setFlag(r, o.insecure);
  } else if (name == "--imap") {
    setFlag(r, o.imap);
  } else if (name == "--folder") {
    o.folder = r.value();
  } else {
    return false;
  }
  return true;
}

// --user, --password, --password-file, --oauth-token-file and
// --oauth-token-command.
bool readLoginOption(OptionReader& r, Options& o) {
  const std::string& name = r.name();
  if (name == "--user") {
    o.user = r.value();
  } else if (name == "--password") {
    o.password = r.value();
    o.passwordGiven = true;
  } else if (name == "--password-file") {
    o.passwordFile = r.value();
  } else if (name == "--oauth-token-file") {
    o.tokenFile = r.value();
  } else if (name == "--oauth-token-command") {
    o.tokenCommand = r.value();
  } else {
    return false;
  }
  return true;
}

// The entries of one --attach value: PATH or PATH|NAME, separated by ','.
// A backslash before ',' or '|' makes that character part of the path or
// name ("Report\, final.pdf"); any other backslash is kept as it is, so
// Windows paths need no escapes.
void appendAttachments(const std::string& value, std::vector<Attachment>& out) {
  Attachment entry;
  bool inName = false;
  auto finish = [&] {
    if (entry.path.empty() && !entry.name.empty()) {
      throw UsageError{"--attach " + value + ": an entry has a name but no path"};
    }
    if (!entry.path.empty()) out.push_back(entry);
    entry = Attachment{};
    inName = false;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size() && (value[i + 1] == ',' || value[i + 1] == '|')) {
      c = value[++i];
    } else if (c == ',') {
      finish();
      continue;
    } else if (c == '|' && !inName) {
      inName = true;
      continue;
    }
    (inName ? entry.name : entry.path) += c;
  }
  finish();
}

// The options of send's message: its addresses, subject, text and attachments.
bool readMessageOption(OptionReader& r, Options& o) {
  const std::string& name = r.name();
  if (name == "--from") {
    o.from = r.value();
  } else if (name == "--to") {
    o.to = r.value();
  } else if (name == "--cc") {
    o.cc = r.value();
  } else if (name == "--bcc") {
    o.bcc = r.value();
  } else if (name == "--subject") {
    o.subject = r.value();
  } else if (name == "--text") {
    o.text = r.value();
  } else if (name == "--text-file") {
    o.textFile = r.value();
  } else if (name == "--attach") {
    appendAttachments(r.value(), o.attachments);
  } else if (name == "--html") {
    setFlag(r, o.html);
  } else if (name == "--html-file") {
    o.htmlFile = r.value();
  } else if (name == "--sent-copy") {
    o.sentCopy = r.value();
  } else if (name == "--dkim-domain") {
    o.dkimDomain = r.value();
  } else if (name == "--dkim-selector") {
    o.dkimKeys.push_back({"", r.value()});
  } else if (name == "--dkim-key") {
    // A key follows its selector; a selector's second key is refused below.
    if (o.dkimKeys.empty() || !o.dkimKeys.back().path.empty()) {
      throw UsageError{"--dkim-key goes after its --dkim-selector"};
    }
    o.dkimKeys.back().path = r.value();
  } else if (name == "--dkim-canon") {
    o.dkimCanon = r.value();
    if (o.dkimCanon != "relaxed" && o.dkimCanon != "simple") {
      throw UsageError{"--dkim-canon is relaxed or simple, not '" + o.dkimCanon + "'"};
    }
  } else if (name == "--save-sent") {
    o.saveSent = r.value();
  } else if (name == "--imap-server") {
    o.imapServer = r.value();
  } else if (name == "--imap-user") {
    o.imapUser = r.value();
  } else if (name == "--inline") {
    // The Content-ID follows the last '|': a path may hold one.
    const std::string entry = r.value();
    const size_t bar = entry.rfind('|');
    if (bar == std::string::npos || bar == 0 || bar + 1 == entry.size()) {
      throw UsageError{"--inline takes PATH|CID: " + entry};
    }
    o.inlineImages.push_back({entry.substr(0, bar), entry.substr(bar + 1)});
  } else {
    return false;
  }
  return true;
}

// --dir, --attachments, --message, --delete, --move-to and --parallel.
bool readFetchOption(OptionReader& r, Options& o) {
  const std::string& name = r.name();
  if (name == "--dir") {
    o.dir = r.value();
  } else if (name == "--attachments") {
    o.attachDir = r.value();
  } else if (name == "--message") {
    o.message = parseNumber(name, r.value(), 1, INT32_MAX);
  } else if (name == "--delete") {
    setFlag(r, o.remove);
  } else if (name == "--move-to") {
    o.moveTo = r.value();
  } else if (name == "--parallel") {
    o.parallel = parseNumber(name, r.value(), 1, kMaxChannels);
  } else if (name == "--mode") {
    o.mode = parseFileMode(r.value());
  } else if (name == "--maildir") {
    o.maildir = r.value();
  } else if (name == "--mbox") {
    o.mbox = r.value();
  } else if (name == "--deliver") {
    o.deliverCommand = r.value();
  } else {
    return false;
  }
  return true;
}

// The longest --timeout: a day, well inside the library's 32-bit
// milliseconds.
constexpr int kMostTimeoutSeconds = 24 * 60 * 60;

// --idle-minutes: a number of minutes, a fraction allowed (0.5 is 30
// seconds), below the 30 minutes after which a server may end an IDLE.
int parseMinutes(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double minutes = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(minutes >= 0.01 && minutes <= 29)) {
    throw UsageError{option + " needs a number of minutes from 0.01 to 29, not '" + text + "'"};
  }
  return static_cast<int>(minutes * 60 * 1000 + 0.5);
}

// How the tool runs and reports: --log, --quiet, --json, --stats, --poll-ms, --fast,
// --classic, --timeout and --idle-minutes.
bool readRunOption(OptionReader& r, Options& o) {
  const std::string& name = r.name();
  if (name == "--log") {
    o.log = r.value();
  } else if (name == "--quiet") {
    setFlag(r, o.quiet);
  } else if (name == "--json") {
    setFlag(r, o.json);
  } else if (name == "--stats") {
    setFlag(r, o.stats);
  } else if (name == "--poll-ms") {
    o.pollMs = parseNumber(name, r.value(), 0, 1000);
  } else if (name == "--fast") {
    setFlag(r, o.fast);
  } else if (name == "--classic") {
    setFlag(r, o.classic);
  } else if (name == "--timeout") {
    o.timeoutSeconds = parseNumber(name, r.value(), 1, kMostTimeoutSeconds);
  } else if (name == "--idle-minutes") {
    o.idleMs = parseMinutes(name, r.value());
  } else {
    return false;
  }
  return true;
}

void readOption(OptionReader& r, Options& o) {
  o.given.insert(r.name());
  if (readConnectionOption(r, o) || readLoginOption(r, o) || readMessageOption(r, o) ||
      readFetchOption(r, o) || readRunOption(r, o)) {
    return;
  }
  throw UsageError{"unknown option '" + r.given() + "'"};
}

bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

bool asksForVersion(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--version") return true;
  }
  return false;
}

std::string commandOf(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{"no command given"};
  const std::string& command = args[0];
  if (command != "send" && command != "list" && command != "fetch" && command != "folders" &&
      command != "watch") {
    throw UsageError{"unknown command '" + command + "'"};
  }
  return command;
}

std::string trimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The library wants every address of a list in angle brackets. An item that
// has none is taken as a bare address, possibly after display text: its last
// word is the address and is put in brackets. Items that have brackets stay
// as they are.
std::string bracketAddresses(const std::string& list) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string bare = trimBlanks(item);
    if (!bare.empty() && item.find('<') == std::string::npos) {
      size_t space = bare.find_last_of(" \t");
      item = space == std::string::npos
                 ? "<" + bare + ">"
                 : bare.substr(0, space + 1) + "<" + bare.substr(space + 1) + ">";
    }
    out += item;
    if (comma == std::string::npos) return out;
    out += ',';
    start = comma + 1;
  }
}

// Every address of the list has a local part, one '@' and a domain, as the
// library's check of an address's form reads it: a server would take a
// name without a domain ("bob") as a local user's, or refuse it only after
// the message went out.
void checkAddresses(const char* option, const std::string& list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = trimBlanks(list.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    const int32_t form = pelVerifyFormat(item.c_str());
    if (form == PEL_ERR_MISSING_AT || form == PEL_ERR_EMPTY_ADDRESS ||
        form == PEL_ERR_TOO_MANY_AT) {
      throw UsageError{std::string(option) + " " + item +
                       ": an address is a local part, '@' and a domain (bob@example.org)"};
    }
  }
}

void checkSendOptions(Options& o) {
  o.from = bracketAddresses(o.from);
  o.to = bracketAddresses(o.to);
  o.cc = bracketAddresses(o.cc);
  o.bcc = bracketAddresses(o.bcc);
  if (o.from.empty()) throw UsageError{"send needs --from"};
  if (o.to.empty()) throw UsageError{"send needs --to"};
  checkAddresses("--from", o.from);
  checkAddresses("--to", o.to);
  checkAddresses("--cc", o.cc);
  checkAddresses("--bcc", o.bcc);
  if (o.given.count("--text") != 0 && o.given.count("--text-file") != 0) {
    throw UsageError{"give either --text or --text-file, not both"};
  }
  if (o.html && !o.htmlFile.empty()) {
    throw UsageError{"give either --html or --html-file, not both"};
  }
  if (o.classic && !o.htmlFile.empty()) {
    throw UsageError{"--html-file sends modern mail: not with --classic"};
  }
  if ((!o.imapServer.empty() || !o.imapUser.empty()) && o.saveSent.empty()) {
    throw UsageError{"--imap-server and --imap-user go with --save-sent"};
  }
  if (!o.saveSent.empty() && o.imapUser.empty() && o.user.empty()) {
    throw UsageError{"--save-sent logs in over IMAP: give --imap-user or --user"};
  }
  if (!o.inlineImages.empty() && o.htmlFile.empty()) {
    throw UsageError{"--inline images go with --html-file"};
  }
  for (const Attachment& k : o.dkimKeys) {
    if (k.path.empty()) throw UsageError{"--dkim-selector " + k.name + " needs its --dkim-key"};
  }
  if (o.dkimKeys.empty() != o.dkimDomain.empty()) {
    throw UsageError{"--dkim-domain goes with --dkim-selector and --dkim-key"};
  }
  if (!o.dkimCanon.empty() && o.dkimKeys.empty()) {
    throw UsageError{"--dkim-canon goes with --dkim-selector and --dkim-key"};
  }
}

bool usesToken(const Options& o) { return !o.tokenFile.empty() || !o.tokenCommand.empty(); }

// Whether the command logs in with a password: when it logs in without a
// token.
bool usesPassword(const Options& o) { return logsIn(o) && !usesToken(o); }

// A command that logs in uses TLS when the server offers it, and sends no
// credential in the clear, unless --plain asks for both.
void checkSecurityOptions(Options& o) {
  if (o.plain && o.security != 0) {
    throw UsageError{"give either --plain or --tls / --starttls, not both"};
  }
  if (!o.tokenFile.empty() && !o.tokenCommand.empty()) {
    throw UsageError{"give either --oauth-token-file or --oauth-token-command, not both"};
  }
  if (o.security == 0 && !o.plain && logsIn(o)) o.security = 3;
}

void checkPasswordOptions(const Options& o) {
  if (!usesPassword(o)) return;
  if (o.passwordGiven && !o.passwordFile.empty()) {
    throw UsageError{"give either --password or --password-file, not both"};
  }
  if (!o.passwordGiven && o.passwordFile.empty() && std::getenv(kPasswordVariable) == nullptr) {
    throw UsageError{o.command + " needs --password-file, --password or " + kPasswordVariable};
  }
}

void dropTrailingSlashes(std::string& dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
}

// --json: the descriptions come from the library's modern mail mode, and
// standard output is the JSON lines' alone.
void checkJsonOption(Options& o) {
  if (!o.json) return;
  if (o.classic) {
    throw UsageError{
        "--json needs today's behaviour: the designed one (--classic) describes no "
        "message"};
  }
  o.quiet = true;
}

void checkFetchOptions(Options& o) {
  checkJsonOption(o);
  int targets = 0;
  for (const char* t : {"--maildir", "--mbox", "--deliver"}) {
    if (o.given.count(t) != 0) ++targets;
  }
  if (targets > 1) throw UsageError{"give one of --maildir, --mbox and --deliver"};
  if (targets == 1 && o.maildir.empty() && o.mbox.empty() && o.deliverCommand.empty()) {
    throw UsageError{"--maildir, --mbox and --deliver need a value"};
  }
  if (!o.mbox.empty() && !mboxSupported()) {
    throw UsageError{
        "--mbox: mbox files are locked as POSIX systems lock them; on Windows use "
        "--maildir or --deliver"};
  }
  if (o.dir.empty() && targets == 0) {
    throw UsageError{o.command + " needs --dir, --maildir, --mbox or --deliver"};
  }
  if (o.dir.empty() && o.given.count("--attachments") != 0) {
    throw UsageError{"--attachments goes with --dir"};
  }
  dropTrailingSlashes(o.maildir);
  if (o.dir.empty()) return;
  if (o.attachDir.empty()) o.attachDir = o.dir;
  dropTrailingSlashes(o.dir);
  dropTrailingSlashes(o.attachDir);
}

// The options that only some commands use; every other option applies to
// every command.
struct CommandOptions {
  const char* option;
  const char* commands;  // the commands that use it, each followed by ' '
};
const CommandOptions kCommandOptions[] = {
    {"--from", "send "},
    {"--to", "send "},
    {"--cc", "send "},
    {"--bcc", "send "},
    {"--subject", "send "},
    {"--text", "send "},
    {"--text-file", "send "},
    {"--attach", "send "},
    {"--html", "send "},
    {"--html-file", "send "},
    {"--sent-copy", "send "},
    {"--dkim-domain", "send "},
    {"--dkim-selector", "send "},
    {"--dkim-key", "send "},
    {"--dkim-canon", "send "},
    {"--inline", "send "},
    {"--save-sent", "send "},
    {"--imap-server", "send "},
    {"--imap-user", "send "},
    {"--dir", "fetch watch "},
    {"--attachments", "fetch watch "},
    {"--message", "fetch "},
    {"--delete", "fetch watch "},
    {"--parallel", "fetch "},
    {"--mode", "fetch watch "},
    {"--maildir", "fetch watch "},
    {"--mbox", "fetch watch "},
    {"--deliver", "fetch watch "},
    {"--quiet", "send fetch watch "},
    {"--json", "fetch watch "},
    {"--idle-minutes", "watch "},
    {"--imap", "list fetch folders watch "},
    {"--folder", "list fetch watch "},
    {"--move-to", "fetch watch "},
};

bool given(const Options& o, const char* option) { return o.given.count(option) != 0; }

// folders and watch speak IMAP only; --folder and --move-to are IMAP's own,
// and a message is either deleted or moved.
void checkImapOptions(const Options& o) {
  for (const char* option : {"--folder", "--move-to"}) {
    if (given(o, option) && !o.imap) {
      throw UsageError{std::string(option) + " does nothing without --imap"};
    }
  }
  if (given(o, "--folder") && o.folder.empty()) throw UsageError{"--folder needs a name"};
  if (given(o, "--move-to") && o.moveTo.empty()) throw UsageError{"--move-to needs a folder"};
  if (o.remove && !o.moveTo.empty()) {
    throw UsageError{"give either --delete or --move-to, not both"};
  }
  if (o.imap && o.parallel > 1) {
    throw UsageError{"--parallel does nothing with --imap: IMAP fetches over one session"};
  }
}

// An option that would do nothing in the command is an error, so that a
// command line never seems to ask for something that does not happen.
void checkOptionsApply(const Options& o) {
  for (const CommandOptions& c : kCommandOptions) {
    if (!given(o, c.option)) continue;
    if (std::string(c.commands).find(o.command + " ") == std::string::npos) {
      throw UsageError{std::string(c.option) + " does nothing in " + o.command +
                       " (it is an option of " + trimBlanks(c.commands) + ")"};
    }
  }
  for (const char* login : {"--password", "--password-file", "--oauth-token-file"}) {
    if (o.command == "send" && given(o, login) && o.user.empty() && o.saveSent.empty()) {
      throw UsageError{std::string(login) +
                       " does nothing in send without --user: send logs in only with --user"};
    }
  }
  for (const char* password : {"--password", "--password-file"}) {
    if (given(o, "--oauth-token-file") && given(o, password)) {
      throw UsageError{std::string(password) +
                       " does nothing with --oauth-token-file, which logs in with the token"};
    }
  }
  if (o.parallel > 1 && o.message > 0) {
    throw UsageError{"--parallel does nothing with --message: one message takes one session"};
  }
  checkImapOptions(o);
}

std::string firstLineOf(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw RunError{std::string("cannot read the ") + what + " " + path + ": " +
                   std::strerror(errno)};
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Options parseArgs(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  if (asksForHelp(args)) {
    o.command = "help";
    return o;
  }
  if (asksForVersion(args)) {
    o.command = "version";
    return o;
  }
  o.command = commandOf(args);
  OptionReader reader(args);
  while (reader.next()) readOption(reader, o);
  if (o.command == "folders" || o.command == "watch") o.imap = true;
  checkOptionsApply(o);
  if (o.host.empty()) throw UsageError{"--server is required"};
  if (o.command == "send") {
    checkSendOptions(o);
  } else if (o.user.empty()) {
    throw UsageError{o.command + " needs --user"};
  }
  checkSecurityOptions(o);
  checkPasswordOptions(o);
  if (o.command == "fetch" || o.command == "watch") checkFetchOptions(o);
  return o;
}

bool logsIn(const Options& o) { return o.command != "send" || !o.user.empty(); }

std::string runTokenCommand(const std::string& command) {
  return firstLineOfCommand(command, "token");
}

std::string firstLineOfCommand(const std::string& command, const std::string& what) {
  std::fflush(nullptr);
  FILE* pipe = openPipe(command.c_str());
  if (pipe == nullptr) {
    throw RunError{"cannot run the " + what + " command " + command + ": " + std::strerror(errno)};
  }
  std::string line;
  char piece[4096];
  bool lineEnded = false;
  while (std::fgets(piece, sizeof piece, pipe) != nullptr) {
    if (!lineEnded) line += piece;
    lineEnded = lineEnded || (!line.empty() && line.back() == '\n');
  }
  const int status = closePipe(pipe);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (status != 0) {
    throw RunError{"the " + what + " command " + command + " failed (status " +
                   std::to_string(status) + ")"};
  }
  if (line.empty()) throw RunError{"the " + what + " command " + command + " printed no " + what};
  return line;
}

void resolvePassword(Options& o) {
  if (!o.tokenFile.empty()) o.token = firstLineOf(o.tokenFile, "token file");
  if (!usesPassword(o)) return;
  if (o.passwordGiven) return;
  if (o.passwordFile.empty()) {
    o.password = std::getenv(kPasswordVariable);
    return;
  }
  o.password = firstLineOf(o.passwordFile, "password file");
}

Options saveSentOptions(const Options& o) {
  Options im = o;
  im.command = "list";
  im.imap = true;
  im.folder = o.saveSent;
  if (!o.imapUser.empty()) im.user = o.imapUser;
  if (!o.imapServer.empty()) {
    im.port = 0;
    parseServer(o.imapServer, im);
  } else {
    im.port = 0;
  }
  // The login never goes in the clear unless --plain asks for it.
  if (im.security == 0 && !im.plain) im.security = 3;
  if (!im.passwordGiven && im.passwordFile.empty() && std::getenv(kPasswordVariable) == nullptr &&
      im.token.empty() && im.tokenFile.empty() && im.tokenCommand.empty()) {
    throw UsageError{"--save-sent needs --password-file, --password or " +
                     std::string(kPasswordVariable)};
  }
  resolvePassword(im);
  return im;
}

int defaultPort(const Options& o) {
  if (o.command == "send") return o.security == 2 ? 465 : o.security == 1 ? 587 : 25;
  if (o.imap) return o.security == 2 ? 993 : 143;
  return o.security == 2 ? 995 : 110;
}

}  // namespace pelmail
