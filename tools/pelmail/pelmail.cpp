// pelmail: send, list and fetch mail from the command line with pel32.
//
// The tool switches the library's self-driving off (integer parameter 9) on
// every channel it uses and drives all of them from one loop around
// pelDriver. That loop is what lets it print a progress line while a long
// attachment goes out or a large message comes in, and what lets
// `fetch --parallel N` run N POP3 sessions side by side from one thread.
// When no channel got anywhere in a round, the loop sleeps in poll() on the
// channels' sockets until one of them is ready or the earliest channel's
// next step is due, as statistics 100 to 102 tell it, so a silent server
// costs no processor time.
//
// It uses nothing but the public header and the standard library.

#ifdef _WIN32
/* Windows Sockets has the same wait on many sockets under another name. */
#include <winsock2.h>
#define poll WSAPoll
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "pel32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The library keeps message and attachment paths in 128-character fields.
constexpr size_t kPathLimit = 128;
// Room left for an attachment's own name after its directory.
constexpr size_t kAttachNameRoom = 32;
constexpr int kMaxChannels = 128;
// The drive loop's longest sleep, so that the progress line stays fresh.
constexpr int kLongestWaitMs = 250;
const char kPasswordVariable[] = "PELMAIL_PASSWORD";

const char kUsage[] =
    "usage:\n"
    "  pelmail send  --server HOST[:PORT] --from ADDRESS --to LIST [--cc LIST]\n"
    "                [--bcc LIST] [--subject S] [--text TEXT | --text-file FILE]\n"
    "                [--attach PATH[|NAME],...] [--html] [--log FILE] [--classic]\n"
    "                [--user U [--password P | --password-file FILE |\n"
    "                --oauth-token-file FILE]]\n"
    "  pelmail list  --server HOST[:PORT] --user U [--password P |\n"
    "                --password-file FILE | --oauth-token-file FILE] [--log FILE]\n"
    "  pelmail fetch --server HOST[:PORT] --user U [--password P |\n"
    "                --password-file FILE | --oauth-token-file FILE] --dir DIR\n"
    "                [--attachments DIR] [--message N] [--delete] [--parallel N]\n"
    "                [--log FILE] [--classic]\n"
    "  each command also takes [--tls | --starttls] [--ca-file FILE] [--insecure]\n"
    "                [--fast] [--quiet] [--stats] [--poll-ms MS]\n"
    "  pelmail --help\n"
    "\n"
    "send    sends one message through an SMTP server (default port 25). Any\n"
    "        refusal by the server, a temporary (4xx) one included, ends the\n"
    "        session without sending the message on; the server's line is\n"
    "        printed and the exit status is 1.\n"
    "list    prints the number of messages in a POP3 mailbox (default port 110),\n"
    "        then one line per message: its number, its size in bytes and its\n"
    "        unique id.\n"
    "fetch   fetches messages from a POP3 mailbox, each into DIR/N.eml (N is the\n"
    "        message number), with every attachment decoded into a file of its\n"
    "        own under ATTACHMENTS/N/, and prints the saved file names and the\n"
    "        size of each message file written.\n"
    "        Earlier mail is never overwritten: when DIR/N.eml, or a non-empty\n"
    "        ATTACHMENTS/N/, exists for a message to fetch, fetch refuses before\n"
    "        it writes anything; fetch into a new or emptied directory.\n"
    "\n"
    "options:\n"
    "  --server HOST[:PORT]   the server's name or dotted IPv4 address, and its\n"
    "                         port when it is not the protocol's standard one\n"
    "  --from ADDRESS         sender: an address, bare (a@b) or in angle brackets\n"
    "                         after optional display text ('Name <a@b>') (send)\n"
    "  --to LIST              recipients, items separated by ','; each item is an\n"
    "                         address as for --from; a bare address is put in\n"
    "                         angle brackets\n"
    "  --cc LIST              copy recipients, named in a CC header line\n"
    "  --bcc LIST             blind copy recipients, named in no header line\n"
    "  --subject S            the Subject header line\n"
    "  --text TEXT            the message text (LF or CR LF between lines); a text\n"
    "                         beginning with '@' names a file, as --text-file does\n"
    "  --text-file FILE       take the message text from FILE\n"
    "  --attach PATH[|NAME],...\n"
    "                         files to attach, separated by ','; each is announced\n"
    "                         under its file name, or under NAME when '|NAME'\n"
    "                         follows the path\n"
    "  --html                 send the text as text/html (quoted-printable)\n"
    "  --user U               POP3 user name (list, fetch)\n"
    "  --password P           POP3 password (list, fetch); it shows in the process\n"
    "                         list, so prefer --password-file or PELMAIL_PASSWORD\n"
    "  --password-file FILE   read the POP3 password from the first line of FILE\n"
    "                         (without --password or --password-file, the\n"
    "                         environment variable PELMAIL_PASSWORD is used)\n"
    "  --dir DIR              directory for the fetched messages; it is created\n"
    "                         when missing (fetch)\n"
    "  --attachments DIR      directory for the decoded attachments, one\n"
    "                         subdirectory per message; default: the --dir one\n"
    "  --message N            fetch message N only; default: every message\n"
    "  --delete               delete each message from the mailbox once it has\n"
    "                         been fetched and checked: the server's whole answer\n"
    "                         arrived and the session is still open after it, the\n"
    "                         message file and every attachment file were written\n"
    "                         and closed, and no write can have failed (the file\n"
    "                         system kept free space, no file reached the\n"
    "                         process's file size limit). A message that fails a\n"
    "                         check stays on the server and fetch exits with 1.\n"
    "                         The server removes the deleted messages at the end\n"
    "                         of the session\n"
    "  --parallel N           fetch with N POP3 sessions side by side, all driven\n"
    "                         from one thread; 1 to 128, default 1\n"
    "  --log FILE             write the library's protocol log of channel 0 to\n"
    "                         FILE, and that of channel C to FILE.C\n"
    "  --quiet                print no progress lines\n"
    "  --stats                at the end, print how the drive loop spent its\n"
    "                         time (driver calls, steps not due, idle sleeps)\n"
    "  --poll-ms MS           the library's sleep between two looks of its wait\n"
    "                         loops (integer parameter 13); default 1, so that a\n"
    "                         channel waiting inside a step holds up the others\n"
    "                         for at most about that long\n"
    "  --fast                 drop the library's fixed waits and pacing: fast\n"
    "                         mode on every channel (integer parameter 100), no\n"
    "                         pause after a command (integer parameter 1 = 0) and\n"
    "                         no sleep between looks (integer parameter 13 = 0)\n"
    "  --tls                  TLS from the first byte (default port 465 for send,\n"
    "                         995 for list and fetch)\n"
    "  --starttls             STARTTLS (send) or STLS (list, fetch), required:\n"
    "                         no credential is sent when the server lacks it\n"
    "                         (default port 587 for send)\n"
    "  --user U (send)        log in to the SMTP server as U (AUTH), with the\n"
    "                         password of --password, --password-file or\n"
    "                         PELMAIL_PASSWORD, or with --oauth-token-file\n"
    "  --oauth-token-file FILE\n"
    "                         log in with the OAuth 2.0 access token on the first\n"
    "                         line of FILE (XOAUTH2)\n"
    "  --ca-file FILE         trust the CA certificates in FILE too\n"
    "  --insecure             check no certificate (for tests only)\n"
    "  --classic              the library's designed mail format instead of modern\n"
    "                         mail mode (integer parameter 110), which pelmail uses\n"
    "                         by default: in modern mode a UTF-8 subject, display\n"
    "                         names, text and file names arrive intact, and each\n"
    "                         fetched message file is the message as received\n"
    "  --help                 print this text\n"
    "\n"
    "Directory and file paths must stay within 128 characters, the library's\n"
    "limit for the paths it writes; use relative paths for deep directories.\n"
    "The exit status is 0 on success, 1 when the server, the library or a check\n"
    "of the fetched files reported a failure (its text is printed), 2 for a\n"
    "wrong command line.\n";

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

// A failure the command line causes: printed with the usage hint, exit 2.
struct UsageError {
  std::string text;
};

// A failure the library or the file system reports: printed, exit 1.
struct RunError {
  std::string text;
};

// The POP3 password from --password-file or PELMAIL_PASSWORD when it was not
// given on the command line, where every user of the machine can read it.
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

// Whether the command logs in with a password: unless it has a token, list
// and fetch always do, send when it logs in at all.
bool usesPassword(const Options& o) {
  if (o.command == "send") return !o.user.empty() && o.tokenFile.empty();
  return o.tokenFile.empty();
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

std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string errorText(int32_t chan, int32_t code) {
  char buffer[512];
  int32_t n = pelErrorText(chan, code, buffer, static_cast<int32_t>(sizeof buffer));
  std::string text = n > 0 ? trimLineEnd(std::string(buffer, static_cast<size_t>(n))) : "";
  if (text.empty()) text = "unknown error";
  return text + " (" + std::to_string(code) + ")";
}

[[noreturn]] void failWith(int32_t chan, const std::string& what, int32_t code) {
  throw RunError{what + ": " + errorText(chan, code)};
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

void parseServer(const std::string& text, Options& o) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    o.host = text;
    return;
  }
  o.host = text.substr(0, colon);
  o.port = parseNumber("--server", text.substr(colon + 1), 1, 65535);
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

Options parseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      o.command = "help";
      return o;
    }
  }
  if (args.empty()) throw UsageError{"no command given"};
  o.command = args[0];
  if (o.command != "send" && o.command != "list" && o.command != "fetch") {
    throw UsageError{"unknown command '" + o.command + "'"};
  }
  bool serverSeen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
      return args[++i];
    };
    auto flag = [&]() {
      if (inlineValue) throw UsageError{name + " takes no value"};
    };
    if (name == "--server") {
      parseServer(value(), o);
      serverSeen = true;
    } else if (name == "--from") {
      o.from = value();
    } else if (name == "--to") {
      o.to = value();
    } else if (name == "--cc") {
      o.cc = value();
    } else if (name == "--bcc") {
      o.bcc = value();
    } else if (name == "--subject") {
      o.subject = value();
    } else if (name == "--text") {
      o.text = value();
    } else if (name == "--text-file") {
      o.textFile = value();
    } else if (name == "--attach") {
      o.attach = value();
    } else if (name == "--html") {
      flag();
      o.html = true;
    } else if (name == "--user") {
      o.user = value();
    } else if (name == "--password") {
      o.password = value();
      o.passwordGiven = true;
    } else if (name == "--password-file") {
      o.passwordFile = value();
    } else if (name == "--dir") {
      o.dir = value();
    } else if (name == "--attachments") {
      o.attachDir = value();
    } else if (name == "--message") {
      o.message = parseNumber(name, value(), 1, INT32_MAX);
    } else if (name == "--delete") {
      flag();
      o.remove = true;
    } else if (name == "--parallel") {
      o.parallel = parseNumber(name, value(), 1, kMaxChannels);
    } else if (name == "--log") {
      o.log = value();
    } else if (name == "--quiet") {
      flag();
      o.quiet = true;
    } else if (name == "--stats") {
      flag();
      o.stats = true;
    } else if (name == "--poll-ms") {
      o.pollMs = parseNumber(name, value(), 0, 1000);
    } else if (name == "--fast") {
      flag();
      o.fast = true;
    } else if (name == "--tls" || name == "--starttls") {
      flag();
      o.security = name == "--tls" ? 2 : 1;
    } else if (name == "--oauth-token-file") {
      o.tokenFile = value();
    } else if (name == "--ca-file") {
      o.caFile = value();
    } else if (name == "--insecure") {
      flag();
      o.insecure = true;
    } else if (name == "--classic") {
      flag();
      o.classic = true;
    } else {
      throw UsageError{"unknown option '" + args[i] + "'"};
    }
  }
  if (!serverSeen || o.host.empty()) throw UsageError{"--server is required"};
  if (o.command == "send") {
    o.from = bracketAddresses(o.from);
    o.to = bracketAddresses(o.to);
    o.cc = bracketAddresses(o.cc);
    o.bcc = bracketAddresses(o.bcc);
    if (o.from.empty()) throw UsageError{"send needs --from"};
    if (o.to.empty()) throw UsageError{"send needs --to"};
    if (!o.text.empty() && !o.textFile.empty()) {
      throw UsageError{"give either --text or --text-file, not both"};
    }
  } else if (o.user.empty()) {
    throw UsageError{o.command + " needs --user"};
  }
  if (usesPassword(o)) {
    if (o.passwordGiven && !o.passwordFile.empty()) {
      throw UsageError{"give either --password or --password-file, not both"};
    }
    if (!o.passwordGiven && o.passwordFile.empty() && std::getenv(kPasswordVariable) == nullptr) {
      throw UsageError{o.command + " needs --password-file, --password or " + kPasswordVariable};
    }
  }
  if (o.command == "fetch") {
    if (o.dir.empty()) throw UsageError{"fetch needs --dir"};
    if (o.attachDir.empty()) o.attachDir = o.dir;
    while (o.dir.size() > 1 && o.dir.back() == '/') o.dir.pop_back();
    while (o.attachDir.size() > 1 && o.attachDir.back() == '/') o.attachDir.pop_back();
  }
  return o;
}

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB"};
  int u = 0;
  while (bytes >= 1024.0 && u < 3) {
    bytes /= 1024.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return text;
}

// One progress line on standard error, rewritten in place on a terminal ten
// times a second, and printed as a line of its own once a second otherwise.
class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), tty_(isTerminal()) {}

  // True when a new line may be shown now; the caller composes the line
  // only then, so that a busy loop does not format text it never prints.
  bool due() {
    if (quiet_) return false;
    Clock::time_point now = Clock::now();
    if (!started_) {
      // Off a terminal, work that ends within the first interval prints no
      // progress at all.
      started_ = true;
      last_ = tty_ ? now - kTtyInterval : now;
    }
    return now - last_ >= (tty_ ? kTtyInterval : kLogInterval);
  }

  void update(const std::string& line) {
    if (quiet_) return;
    last_ = Clock::now();
    if (line.empty() || line == shown_) return;
    shown_ = line;
    if (tty_) {
      std::fprintf(stderr, "\r%-78s", line.c_str());
      pending_ = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }

  // Ends a line rewritten in place, before other output.
  void finish() {
    if (pending_) std::fprintf(stderr, "\n");
    pending_ = false;
    started_ = false;
    shown_.clear();
  }

 private:
  static bool isTerminal() {
    const char* term = std::getenv("TERM");
    // Standard error is a terminal when it is a character device; the check
    // goes through the file system so that only the standard library is used.
    std::error_code ec;
    fs::file_status st = fs::status("/proc/self/fd/2", ec);
    return !ec && st.type() == fs::file_type::character && term && std::strcmp(term, "dumb");
  }

  static constexpr std::chrono::milliseconds kTtyInterval{100};
  static constexpr std::chrono::milliseconds kLogInterval{1000};
  bool quiet_;
  bool tty_;
  bool started_ = false;
  bool pending_ = false;
  std::string shown_;
  Clock::time_point last_{};
};

std::string percentText(int64_t done, int64_t total) {
  if (total <= 0) return humanBytes(static_cast<double>(done));
  int64_t shown = std::min(done, total);
  int pct = static_cast<int>(shown * 100 / total);
  return humanBytes(static_cast<double>(shown)) + " of " + humanBytes(static_cast<double>(total)) +
         " (" + std::to_string(pct) + "%)";
}

// The work of one channel: a queue of operations run one after another.
// start() arms the next operation with the library (returning its argument
// check result), finished() is told when the driver has brought it to 0.
class Job {
 public:
  explicit Job(int32_t chan) : chan_(chan) {}
  virtual ~Job() = default;
  int32_t chan() const { return chan_; }
  // Arms the next operation. Returns false when the job has nothing more to
  // do. Throws RunError when the library refuses the operation's arguments.
  virtual bool start() = 0;
  // The armed operation has ended with driver result 0.
  virtual void finished() = 0;
  // What the armed operation is, for error messages.
  virtual std::string what() const = 0;
  // A short progress text for this channel, or empty.
  virtual std::string progress() const { return ""; }
  // Called after every driver step that did some work; may throw RunError.
  virtual void stepped() {}
  // The armed operation failed with `code`; throws RunError.
  [[noreturn]] virtual void failed(int32_t code) { failWith(chan_, what(), code); }

 protected:
  void armed(int32_t result, const std::string& operation) {
    if (result < 0) failWith(chan_, operation, result);
  }
  int32_t chan_;
};

struct LoopStats {
  int64_t driverCalls = 0;
  int64_t notDue = 0;
  int64_t rounds = 0;
  int64_t idleRounds = 0;
  double idleSleepMs = 0;
  double wallMs = 0;
};

// Drives every job's channel one step per round until all jobs are done.
// A round in which no channel got anywhere (every call was not due yet, or
// repeated a state that waits for the server without any byte counter
// moving) waits in poll() on the channels' sockets for what each waits for,
// up to the earliest time a step is due. Jobs may be added while the loop
// runs; they start at the end of the round.
class DriveLoop {
 public:
  DriveLoop(Progress& progress, LoopStats& stats) : progress_(progress), stats_(stats) {}

  void add(std::unique_ptr<Job> job) { pending_.push_back(std::move(job)); }

  // Runs until every job has finished; throws RunError on the first failure.
  // `summary`, when given, composes the progress line after every round.
  void run(const std::function<std::string()>& summary = nullptr) {
    Clock::time_point begin = Clock::now();
    startPending();
    for (;;) {
      bool anyActive = false;
      bool moved = false;
      ++stats_.rounds;
      for (Slot& s : slots_) {
        if (!s.active) continue;
        anyActive = true;
        int32_t chan = s.job->chan();
        int32_t r = pelDriver(chan);
        ++stats_.driverCalls;
        if (r == PEL_DRIVER_IDLE) {
          ++stats_.notDue;
          continue;
        }
        if (r < 0) {
          progress_.finish();
          s.job->failed(r);
        }
        s.job->stepped();
        int64_t counters = static_cast<int64_t>(pelStatistics(chan, STAT_DATA_AND_FILE_BYTES)) +
                           static_cast<int64_t>(pelStatistics(chan, STAT_BYTES_SENT));
        if (r != s.lastResult || counters != s.lastCounters) moved = true;
        s.lastResult = r;
        s.lastCounters = counters;
        if (r == PEL_DRIVER_DONE) {
          s.job->finished();
          s.active = s.job->start();
          s.lastResult = -1;
        }
      }
      if (!pending_.empty()) {
        startPending();
        moved = anyActive = true;
      }
      if (!anyActive) break;
      if (summary && progress_.due()) progress_.update(summary());
      if (!moved) {
        ++stats_.idleRounds;
        Clock::time_point t0 = Clock::now();
        waitForChannels();
        stats_.idleSleepMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    }
    progress_.finish();
    stats_.wallMs += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  }

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool active = false;
    int32_t lastResult = -1;
    int64_t lastCounters = -1;
  };

  // Sleeps until a channel's socket is ready for what its step waits for, or
  // the earliest channel's step is due. The progress line is kept fresh.
  void waitForChannels() {
    std::vector<pollfd> sockets;
    int timeout = kLongestWaitMs;
    for (const Slot& s : slots_) {
      if (!s.active) continue;
      const int32_t chan = s.job->chan();
      const int32_t due = pelStatistics(chan, STAT_WAIT_DUE_MS);
      if (due >= 0) timeout = std::min<int>(timeout, due);
      const int32_t fd = pelStatistics(chan, STAT_WAIT_SOCKET);
      const int32_t event = pelStatistics(chan, STAT_WAIT_EVENT);
      if (fd < 0 || event == PEL_WAIT_NONE) continue;
      pollfd p{};
      p.fd = fd;
      p.events = event == PEL_WAIT_READ ? POLLIN : POLLOUT;
      sockets.push_back(p);
    }
    if (timeout == 0) return;
    poll(sockets.data(), sockets.size(), timeout);
  }

  void startPending() {
    std::vector<std::unique_ptr<Job>> now;
    now.swap(pending_);
    for (std::unique_ptr<Job>& job : now) {
      Slot slot;
      slot.job = std::move(job);
      slot.active = slot.job->start();
      slots_.push_back(std::move(slot));
    }
  }

  Progress& progress_;
  LoopStats& stats_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Job>> pending_;
};

// The port of the protocol and security the command uses.
int defaultPort(const Options& o) {
  if (o.command == "send") return o.security == 2 ? 465 : o.security == 1 ? 587 : 25;
  return o.security == 2 ? 995 : 110;
}

// TLS and login settings; none at all without the options, so that a plain
// session stays exactly as it was.
void secureChannel(int32_t c, const Options& o) {
  if (o.security != 0) pelIntegerParam(c, PARAM_SECURITY, o.security);
  if (o.insecure) pelIntegerParam(c, PARAM_TLS_NO_VERIFY, 1);
  if (!o.caFile.empty() && pelStringParam(c, STRPARAM_CA_FILE, o.caFile.c_str()) < 0) {
    throw RunError{"the CA file path is too long: " + o.caFile};
  }
  if (!o.token.empty() && pelStringParam(c, STRPARAM_OAUTH_TOKEN, o.token.c_str()) < 0) {
    throw RunError{"the token in " + o.tokenFile + " is too long"};
  }
  if (o.command == "send" && !o.user.empty()) {
    pelStringParam(c, STRPARAM_AUTH_USER, o.user.c_str());
    if (o.token.empty()) pelStringParam(c, STRPARAM_AUTH_PASSWORD, o.password.c_str());
  }
}

// Attaches the library for `channels` channels, all driven by the
// application, and releases it again when it goes out of scope.
class Library {
 public:
  Library(int32_t channels, const Options& o) {
    int32_t r = pelAttach(channels);
    if (r < 0) throw RunError{"cannot attach the library (" + std::to_string(r) + ")"};
    for (int32_t c = 0; c < channels; ++c) {
      pelIntegerParam(c, PARAM_DRIVE_IN_CALL, 0);
      if (o.fast) pelIntegerParam(c, PARAM_FAST_MODE, 1);
      if (!o.classic) pelIntegerParam(c, PARAM_MODERN_MAIL, 1);
      if (!o.log.empty()) {
        std::string path = c == 0 ? o.log : o.log + "." + std::to_string(c);
        if (pelStringParam(c, STRPARAM_OPEN_LOG, path.c_str()) < 0) {
          pelRelease();
          throw RunError{"cannot create the log file " + path};
        }
      }
    }
    for (int32_t c = 0; c < channels; ++c) secureChannel(c, o);
    pelIntegerParam(0, PARAM_POLL_SLEEP_MS, o.fast ? 0 : o.pollMs);
    if (o.fast) pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
  }
  ~Library() { pelRelease(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

void printStats(const Options& o, const LoopStats& s) {
  if (!o.stats) return;
  std::fprintf(stderr,
               "drive loop: %.0f ms, %lld rounds, %lld driver calls (%lld not due), "
               "%lld idle rounds sleeping %.0f ms\n",
               s.wallMs, static_cast<long long>(s.rounds), static_cast<long long>(s.driverCalls),
               static_cast<long long>(s.notDue), static_cast<long long>(s.idleRounds),
               s.idleSleepMs);
}

// ---------------------------------------------------------------- send

// The paths of an attachment list, without the names to announce.
std::vector<std::string> attachmentPaths(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    paths.push_back(entry.substr(0, entry.find('|')));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return paths;
}

int64_t attachmentBytes(const std::string& list) {
  int64_t total = 0;
  for (const std::string& path : attachmentPaths(list)) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (!ec) total += static_cast<int64_t>(size);
  }
  return total;
}

// The file a send reads that cannot be opened, in the order the library
// opens them (the text file, then the attachments); empty when all open.
std::string unopenableFile(const Options& o) {
  std::vector<std::string> files;
  if (!o.textFile.empty()) files.push_back(o.textFile);
  if (o.text.size() > 1 && o.text[0] == '@') files.push_back(o.text.substr(1));
  if (!o.attach.empty()) {
    std::vector<std::string> paths = attachmentPaths(o.attach);
    files.insert(files.end(), paths.begin(), paths.end());
  }
  for (const std::string& f : files) {
    if (!std::ifstream(f, std::ios::binary)) return f;
  }
  return "";
}

// The last reply line the server sent on the channel.
std::string serverLine(int32_t chan) {
  char reply[256] = {};
  pelDebug(chan, DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply));
  return trimLineEnd(reply);
}

constexpr int32_t kErrCannotOpenFile = -35;
constexpr int32_t kFirstRefusalCode = 400;

class SendJob : public Job {
 public:
  SendJob(const Options& o) : Job(0), o_(o) {
    if (!o.attach.empty()) attachTotal_ = attachmentBytes(o.attach);
    if (!o.textFile.empty()) {
      std::error_code ec;
      uintmax_t size = fs::file_size(o.textFile, ec);
      if (!ec) textTotal_ = static_cast<int64_t>(size);
    }
  }

  bool start() override {
    switch (step_) {
      case 0:
        pelIntegerParam(chan_, PARAM_SMTP_SERVER_PORT, o_.port ? o_.port : defaultPort(o_));
        armed(pelSmtpConnect(chan_, o_.host.c_str(), o_.from.c_str(), nullptr), what());
        return true;
      case 1: {
        if (o_.html) pelIntegerParam(chan_, PARAM_BODY_KIND, PEL_BODY_HTML);
        std::string text = o_.textFile.empty() ? o_.text : "@" + o_.textFile;
        auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        armed(pelSendEmail(chan_, o_.to.c_str(), opt(o_.cc), opt(o_.bcc), opt(o_.subject),
                           opt(text), opt(o_.attach)),
              what());
        return true;
      }
      case 2:
        armed(pelClose(chan_), what());
        return true;
      default:
        return false;
    }
  }

  // Mend: the library takes SMTP replies in the 400s like positive ones and
  // goes on, so a message that a server put off (or a recipient it refused
  // for now) was reported as sent. Any reply of 400 or above before the
  // message is accepted now ends the session at once, before another
  // command goes out, and is reported with the server's line.
  void stepped() override {
    if (step_ > 1 || pelStatistics(chan_, STAT_REPLY_CODE) < kFirstRefusalCode) return;
    std::string line = serverLine(chan_);
    pelAbort(chan_);
    throw RunError{what() + ": the server refused: " + line};
  }

  [[noreturn]] void failed(int32_t code) override {
    std::string text = what() + ": " + errorText(chan_, code);
    if (code == kErrCannotOpenFile) {
      std::string file = unopenableFile(o_);
      if (!file.empty()) text += ": " + file;
    }
    // The library's text of some codes carries the server's line already.
    std::string line = serverLine(chan_);
    if (pelStatistics(chan_, STAT_REPLY_CODE) >= kFirstRefusalCode &&
        text.find(line) == std::string::npos) {
      text += "; server: " + line;
    }
    throw RunError{text};
  }

  void finished() override {
    if (step_ == 1) {
      serverReply_ = serverLine(chan_);
      textSent_ = pelStatistics(chan_, STAT_TEXT_BYTES_SENT);
      encodedSent_ = pelStatistics(chan_, STAT_ENCODED_BYTES_SENT);
      attachRead_ = pelStatistics(chan_, STAT_FILE_BYTES);
    }
    ++step_;
  }

  std::string what() const override {
    switch (step_) {
      case 0:
        return "connecting to SMTP server " + o_.host;
      case 1:
        return "sending the message";
      default:
        return "closing the SMTP connection";
    }
  }

  std::string progress() const override {
    if (step_ == 0) return "connecting to " + o_.host + " ...";
    if (step_ != 1) return "closing ...";
    int64_t text = pelStatistics(chan_, STAT_DATA_BYTES);
    int64_t files = pelStatistics(chan_, STAT_FILE_BYTES);
    if (attachTotal_ > 0 && (files > 0 || text >= textTotal_)) {
      return "sending attachments: " + percentText(files, attachTotal_);
    }
    if (textTotal_ > 0) return "sending text: " + percentText(text, textTotal_);
    return "sending: " + humanBytes(static_cast<double>(pelStatistics(chan_, STAT_BYTES_SENT))) +
           " sent";
  }

  void report() const {
    std::printf("sent: %lld text bytes, %lld attachment bytes read, %lld encoded bytes sent\n",
                static_cast<long long>(textSent_), static_cast<long long>(attachRead_),
                static_cast<long long>(encodedSent_));
    std::printf("server: %s\n", serverReply_.c_str());
  }

 private:
  const Options& o_;
  int step_ = 0;
  int64_t attachTotal_ = 0;
  int64_t textTotal_ = 0;
  int64_t textSent_ = 0, encodedSent_ = 0, attachRead_ = 0;
  std::string serverReply_;
};

int runSend(const Options& o) {
  Progress progress(o.quiet);
  LoopStats stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  auto job = std::make_unique<SendJob>(o);
  SendJob* send = job.get();
  loop.add(std::move(job));
  loop.run([send] { return send->progress(); });
  progress.finish();
  send->report();
  printStats(o, stats);
  return 0;
}

// ---------------------------------------------------------------- POP3

void startPop3Connect(int32_t chan, const Options& o) {
  pelIntegerParam(chan, PARAM_POP3_SERVER_PORT, o.port ? o.port : defaultPort(o));
  int32_t r = pelPop3Connect(chan, o.host.c_str(), o.user.c_str(), o.password.c_str());
  if (r < 0) failWith(chan, "connecting to POP3 server " + o.host, r);
}

std::string uidFromReply(const char* reply) {
  // "+OK 3 uid" CR LF: the id is the third word.
  std::string line = trimLineEnd(reply);
  if (line.rfind("+OK", 0) != 0) return "-";
  size_t a = line.find(' ');
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (b == std::string::npos) return "-";
  std::string uid = line.substr(b + 1);
  return uid.empty() ? "-" : uid;
}

class ListJob : public Job {
 public:
  ListJob(const Options& o) : Job(0), o_(o) {}

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kCount:
        armed(pelGetEmailCount(chan_), what());
        return true;
      case Phase::kSize:
        armed(pelGetEmailSize(chan_, current_), what());
        return true;
      case Phase::kUid:
        uid_[0] = '\0';
        armed(pelGetEmailUID(chan_, current_, uid_, static_cast<int32_t>(sizeof uid_)), what());
        return true;
      case Phase::kClose:
        armed(pelClose(chan_), what());
        return true;
      case Phase::kDone:
        return false;
    }
    return false;
  }

  void finished() override {
    switch (phase_) {
      case Phase::kConnect:
        phase_ = Phase::kCount;
        break;
      case Phase::kCount:
        count_ = pelStatistics(chan_, STAT_MAILBOX_COUNT);
        std::printf("%d message%s\n", count_, count_ == 1 ? "" : "s");
        current_ = 1;
        phase_ = count_ > 0 ? Phase::kSize : Phase::kClose;
        break;
      case Phase::kSize:
        size_ = pelStatistics(chan_, STAT_MESSAGE_SIZE);
        phase_ = Phase::kUid;
        break;
      case Phase::kUid:
        std::printf("%d %d %s\n", current_, size_, uidFromReply(uid_).c_str());
        ++current_;
        phase_ = current_ <= count_ ? Phase::kSize : Phase::kClose;
        break;
      case Phase::kClose:
        phase_ = Phase::kDone;
        break;
      case Phase::kDone:
        break;
    }
  }

  std::string what() const override {
    switch (phase_) {
      case Phase::kConnect:
        return "connecting to POP3 server " + o_.host;
      case Phase::kCount:
        return "counting the messages";
      case Phase::kSize:
      case Phase::kUid:
        return "listing message " + std::to_string(current_);
      default:
        return "closing the POP3 session";
    }
  }

 private:
  enum class Phase { kConnect, kCount, kSize, kUid, kClose, kDone };
  const Options& o_;
  Phase phase_ = Phase::kConnect;
  int32_t count_ = 0;
  int32_t current_ = 0;
  int32_t size_ = 0;
  char uid_[256] = {};
};

int runList(const Options& o) {
  Progress progress(true);
  LoopStats stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  loop.add(std::make_unique<ListJob>(o));
  loop.run();
  std::fflush(stdout);
  printStats(o, stats);
  return 0;
}

// The messages still to fetch, shared by every channel of a fetch, and the
// decision how many channels are worth opening once the count is known.
struct FetchPlan {
  std::deque<int32_t> queue;
  int32_t count = 0;
  int fetched = 0;
  // Called by channel 0 once it has counted and filled the queue.
  std::function<void()> counted;
};

// Mend: the library creates each message file anew (emptying one that
// exists) and its attachment files the same way, so a second fetch into the
// same directory replaced the mail of the first. Existing mail is now
// refused before anything is written: the message file, or an attachment
// directory that holds files. Returns what stands in the way, or empty.
std::string earlierMail(const Options& o, int32_t message) {
  std::string file = o.dir + "/" + std::to_string(message) + ".eml";
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  std::string folder = o.attachDir + "/" + std::to_string(message);
  if (fs::is_directory(folder, ec) && !fs::is_empty(folder, ec)) return folder + "/";
  return "";
}

void refuseEarlierMail(const Options& o, int32_t message) {
  std::string found = earlierMail(o, message);
  if (found.empty()) return;
  throw RunError{found +
                 " exists: fetch never overwrites earlier mail; fetch into another --dir "
                 "or move the earlier files away"};
}

// A file system that has less than this free after a retrieval may have
// refused one of its writes (the library does not check attachment writes,
// and takes a short write of the message file for a whole one).
constexpr uintmax_t kFreeReserve = 64 * 1024;

// The process's limit on the size of a file it writes; a write that would
// pass it is cut short there.
uintmax_t fileSizeLimit() {
#if defined(__unix__) || defined(__APPLE__)
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<uintmax_t>(limit.rlim_cur);
  }
#endif
  return UINTMAX_MAX;
}

// Why the files of a retrieval cannot be trusted to hold everything that was
// received, or empty when nothing speaks against them.
std::string writeDoubt(const std::vector<std::string>& files,
                       const std::vector<std::string>& directories) {
  uintmax_t limit = fileSizeLimit();
  for (const std::string& f : files) {
    std::error_code ec;
    if (!fs::is_regular_file(f, ec)) return f + " was not written";
    uintmax_t size = fs::file_size(f, ec);
    if (ec) return "cannot read the size of " + f + ": " + ec.message();
    if (size >= limit) {
      return f + " reached the file size limit of " + std::to_string(limit) +
             " bytes and may be cut short";
    }
  }
  for (const std::string& d : directories) {
    std::error_code ec;
    fs::space_info room = fs::space(d, ec);
    if (ec) return "cannot read the free space of " + d + ": " + ec.message();
    if (room.available < kFreeReserve) {
      return "the file system of " + d + " has " + std::to_string(room.available) +
             " bytes free, so a write may have failed for lack of room";
    }
  }
  return "";
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

constexpr int32_t kErrCannotCreateFile = -67;

class FetchJob : public Job {
 public:
  FetchJob(int32_t chan, const Options& o, FetchPlan& plan) : Job(chan), o_(o), plan_(plan) {}

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kCount:
        armed(pelGetEmailCount(chan_), what());
        return true;
      case Phase::kNext:
        if (plan_.queue.empty()) {
          phase_ = Phase::kClose;
          return start();
        }
        current_ = plan_.queue.front();
        plan_.queue.pop_front();
        phase_ = Phase::kSize;
        return start();
      case Phase::kSize:
        armed(pelGetEmailSize(chan_, current_), what());
        return true;
      case Phase::kFile: {
        refuseEarlierMail(o_, current_);
        std::string name = std::to_string(current_) + ".eml";
        messagePath_ = o_.dir + "/" + name;
        attachPath_ = o_.attachDir + "/" + std::to_string(current_);
        std::error_code ec;
        fs::create_directories(attachPath_, ec);
        if (ec) throw RunError{"cannot create directory " + attachPath_ + ": " + ec.message()};
        armed(pelGetEmailFile(chan_, current_, name.c_str(), o_.dir.c_str(), attachPath_.c_str()),
              what());
        return true;
      }
      case Phase::kConfirm:
      case Phase::kConfirmDeleted:
        askUid();
        return true;
      case Phase::kDelete:
        armed(pelDeleteEmail(chan_, current_), what());
        return true;
      case Phase::kClose:
        armed(pelClose(chan_), what());
        return true;
      case Phase::kDone:
        return false;
    }
    return false;
  }

  void finished() override {
    switch (phase_) {
      case Phase::kConnect:
        phase_ = chan_ == 0 ? Phase::kCount : Phase::kNext;
        break;
      case Phase::kCount:
        planMessages();
        phase_ = Phase::kNext;
        if (plan_.counted) plan_.counted();
        break;
      case Phase::kSize:
        size_ = pelStatistics(chan_, STAT_MESSAGE_SIZE);
        phase_ = Phase::kFile;
        break;
      case Phase::kFile:
        phase_ = Phase::kConfirm;
        break;
      case Phase::kConfirm:
        confirmMessage();
        reportMessage();
        ++plan_.fetched;
        phase_ = o_.remove ? Phase::kDelete : Phase::kNext;
        break;
      case Phase::kDelete:
        phase_ = Phase::kConfirmDeleted;
        break;
      case Phase::kConfirmDeleted:
        confirmDeleted();
        phase_ = Phase::kNext;
        break;
      case Phase::kClose:
        phase_ = Phase::kDone;
        break;
      default:
        break;
    }
  }

  [[noreturn]] void failed(int32_t code) override {
    std::string text = what() + ": " + errorText(chan_, code);
    if (code == kErrCannotCreateFile && phase_ == Phase::kFile) text += ": " + messagePath_;
    throw RunError{text};
  }

  std::string what() const override {
    switch (phase_) {
      case Phase::kConnect:
        return "connecting to POP3 server " + o_.host;
      case Phase::kCount:
        return "counting the messages";
      case Phase::kSize:
      case Phase::kFile:
      case Phase::kConfirm:
        return "fetching message " + std::to_string(current_);
      case Phase::kDelete:
      case Phase::kConfirmDeleted:
        return "deleting message " + std::to_string(current_);
      default:
        return "closing the POP3 session";
    }
  }

  std::string progress() const override {
    if (phase_ != Phase::kFile) return "";
    int64_t got = pelStatistics(chan_, STAT_DATA_AND_FILE_BYTES);
    return "#" + std::to_string(current_) + " " + percentText(got, size_);
  }

  // Sets the printer that ends the progress line before a report line.
  void setProgress(Progress* p) { progressLine_ = p; }

 private:
  void planMessages() {
    plan_.count = pelStatistics(chan_, STAT_MAILBOX_COUNT);
    if (o_.message > 0) {
      if (o_.message > plan_.count) {
        throw RunError{"message " + std::to_string(o_.message) + ": the mailbox holds " +
                       std::to_string(plan_.count) + " message(s)"};
      }
      plan_.queue.push_back(o_.message);
    } else {
      for (int32_t m = 1; m <= plan_.count; ++m) plan_.queue.push_back(m);
    }
    for (int32_t m : plan_.queue) refuseEarlierMail(o_, m);
    std::printf("%d message%s in the mailbox, fetching %zu\n", plan_.count,
                plan_.count == 1 ? "" : "s", plan_.queue.size());
    std::fflush(stdout);
  }

  // "UIDL N" with the answer in a buffer of our own: a status line in it
  // can only have come after the retrieval (or the deletion) it follows.
  void askUid() {
    std::fill(std::begin(uid_), std::end(uid_), '\0');
    armed(pelGetEmailUID(chan_, current_, uid_, static_cast<int32_t>(sizeof uid_)), what());
  }

  bool uidAnswered(const char* status) const { return std::strncmp(uid_, status, 3) == 0; }

  [[noreturn]] void notConfirmed(const std::string& why) const {
    if (progressLine_) progressLine_->finish();
    throw RunError{"message " + std::to_string(current_) + " (" + messagePath_ +
                   ") is not confirmed: " + why +
                   (o_.remove ? "; it was not deleted from the mailbox" : "")};
  }

  // Mend: the library ends a retrieval with success when the server closes
  // the connection before the end of the message, and takes write failures
  // of attachment files (and short writes of the message file) for
  // success; --delete then deleted a message that was saved only in part.
  // A message now counts as fetched only once these checks hold, and only
  // such a message is deleted.
  void confirmMessage() {
    // The retrieval ends normally only at the answer's closing line or when
    // the connection ends; an answer to a further command shows that the
    // session, and so the whole answer, came through.
    if (!uidAnswered("+OK") && !uidAnswered("-ER")) {
      notConfirmed("the connection ended before the server's whole answer had arrived");
    }
    // A retrieval that ended with success has finished and closed the
    // message file and every attachment file; what is left to rule out is
    // a write that did not take all its bytes.
    // The attachment directory was empty before the retrieval, so every
    // file in it is one of this message's; fewer files than attachments
    // saved means that one overwrote another of the same name.
    std::vector<std::string> files = {messagePath_};
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(attachPath_, ec)) {
      files.push_back(entry.path().string());
    }
    if (ec) notConfirmed("cannot list " + attachPath_ + ": " + ec.message());
    int32_t saved = pelStatistics(chan_, STAT_ATTACHMENTS_SAVED);
    if (static_cast<size_t>(saved) > files.size() - 1) {
      notConfirmed(std::to_string(saved) + " attachments were saved into " +
                   std::to_string(files.size() - 1) + " file(s) of " + attachPath_ +
                   ": attachments of the same name overwrote each other");
    }
    std::string doubt = writeDoubt(files, {o_.dir, attachPath_});
    if (!doubt.empty()) notConfirmed(doubt);
    uidKnown_ = uidAnswered("+OK");
  }

  // After "DELE" a server that answered "UIDL N" for the message refuses it
  // for the deleted message; any other answer means the deletion did not
  // take.
  void confirmDeleted() {
    bool deleted = uidKnown_ ? uidAnswered("-ER") : uidAnswered("+OK") || uidAnswered("-ER");
    if (!deleted) {
      throw RunError{"deleting message " + std::to_string(current_) +
                     ": the server did not confirm the deletion (" + trimLineEnd(uid_) + ")"};
    }
  }

  std::vector<std::string> savedNames() const {
    char names[1024] = {};
    pelDebug(chan_, DEBUG_SAVED_NAMES, names, static_cast<int32_t>(sizeof names - 1));
    return splitNames(names);
  }

  void reportMessage() {
    if (progressLine_) progressLine_->finish();
    std::error_code ec;
    uintmax_t written = fs::file_size(messagePath_, ec);
    std::printf("message %d: %s (%llu bytes)\n", current_, messagePath_.c_str(),
                static_cast<unsigned long long>(written));
    std::vector<std::string> names = savedNames();
    for (const std::string& name : names) {
      std::printf("  attachment: %s/%s\n", attachPath_.c_str(), name.c_str());
    }
    int32_t unlisted =
        pelStatistics(chan_, STAT_ATTACHMENTS_SAVED) - static_cast<int32_t>(names.size());
    if (unlisted > 0) {
      std::printf("  (%d more attachment%s saved, names not listed)\n", unlisted,
                  unlisted == 1 ? "" : "s");
    }
    std::fflush(stdout);
  }

  enum class Phase {
    kConnect,
    kCount,
    kNext,
    kSize,
    kFile,
    kConfirm,
    kDelete,
    kConfirmDeleted,
    kClose,
    kDone
  };
  const Options& o_;
  FetchPlan& plan_;
  Phase phase_ = Phase::kConnect;
  int32_t current_ = 0;
  int32_t size_ = 0;
  bool uidKnown_ = false;
  char uid_[256] = {};
  std::string messagePath_, attachPath_;
  Progress* progressLine_ = nullptr;
};

void checkPathRoom(const Options& o) {
  // N.eml with a number of up to ten digits.
  if (o.dir.size() + 1 + 14 > kPathLimit) {
    throw RunError{"--dir " + o.dir + " is too long: the library keeps message paths of at most " +
                   std::to_string(kPathLimit) + " characters"};
  }
  if (o.attachDir.size() + 12 + kAttachNameRoom > kPathLimit) {
    throw RunError{"--attachments " + o.attachDir +
                   " is too long: the library keeps attachment paths of at most " +
                   std::to_string(kPathLimit) + " characters"};
  }
}

int runFetch(const Options& o) {
  checkPathRoom(o);
  std::error_code ec;
  fs::create_directories(o.dir, ec);
  if (ec) throw RunError{"cannot create directory " + o.dir + ": " + ec.message()};

  Progress progress(o.quiet);
  LoopStats stats;
  Library lib(o.parallel, o);
  FetchPlan plan;
  std::vector<FetchJob*> jobs;
  DriveLoop loop(progress, stats);

  auto addJob = [&](int32_t chan) {
    auto job = std::make_unique<FetchJob>(chan, o, plan);
    job->setProgress(&progress);
    jobs.push_back(job.get());
    loop.add(std::move(job));
  };
  // Channel 0 logs in and counts first; the other sessions are opened once
  // it is known how many of them have a message to fetch (each session that
  // is opened for nothing would cost a login and a close).
  plan.counted = [&] {
    int32_t wanted = std::min<int32_t>(o.parallel, static_cast<int32_t>(plan.queue.size()));
    for (int32_t c = 1; c < wanted; ++c) addJob(c);
  };
  addJob(0);
  loop.run([&] {
    std::string line;
    for (FetchJob* j : jobs) {
      std::string p = j->progress();
      if (p.empty()) continue;
      if (!line.empty()) line += " | ";
      line += p;
    }
    return line.empty() ? line : "fetching " + line;
  });
  std::printf("fetched %d message%s\n", plan.fetched, plan.fetched == 1 ? "" : "s");
  printStats(o, stats);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past the file size limit then fails (and is found by the checks
  // of a fetch) instead of killing the tool before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Options o;
  try {
    o = parseArgs(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pelmail: %s\n(pelmail --help lists the commands and options)\n",
                 e.text.c_str());
    return 2;
  }
  if (o.command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    resolvePassword(o);
    if (o.command == "send") return runSend(o);
    if (o.command == "list") return runList(o);
    return runFetch(o);
  } catch (const RunError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "pelmail: %s\n", e.text.c_str());
    return 1;
  }
}
