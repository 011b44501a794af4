/*
 * Delivers fetched messages into a Maildir, an mbox file or a command's standard input, and keeps
 * beside each target a locked record of the mailbox and unique-id pairs it has taken. openTarget
 * chooses the target from the options and builds its DeliveredRecord first, so the record's lock
 * is held before the target touches anything. Each deliver reads the message file whole and turns
 * CRLF into LF before storing or piping it. Target::delivered and remember consult and extend that
 * record, and each add rewrites the whole record through a temporary file renamed over the old
 * one. ScratchDir supplies a private temporary directory that is removed with its contents when
 * destroyed.
 */
#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "errors.h"
#include "local_mail.h"
#include "saved_state.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

// read rejects any text whose first line differs, so changing this string makes every existing
// record fail as "not a record of delivered mail".
const char kRecordHeader[] = "pelmail delivered messages 1";

// Throws when the file cannot be opened or a read fails part way; an empty file yields an empty
// string.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError{"cannot read " + path};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw RunError{"cannot read " + path};
  return bytes;
}

// Whoever may read the files may list the directory.
unsigned directoryMode(unsigned fileMode) { return fileMode | ((fileMode & 0444u) >> 2); }

// The record's name and its temporary names, and the lock beside it.
std::string temporaryPrefix(const std::string& name) { return name + "-"; }
// The lock "NAME.lock" does not begin with temporaryPrefix's "NAME-", so the constructor's sweep
// of leftover temporaries never removes it.
std::string lockName(const std::string& name) { return name + ".lock"; }

// Stores each message as its own file under path_, in new/ or cur/, through a private tmp/ file.
class MaildirTarget : public Target {
 public:
  MaildirTarget(const Options& o, const std::string& mailbox, std::unique_ptr<DeliveredRecord> r)
      : Target(mailbox, std::move(r)), path_(o.maildir), mode_(o.mode) {
    // The subdirectories take the file mode plus search rights for whoever may read, e.g. 0600
    // gives 0700 and 0644 gives 0755.
    for (const char* sub : {"tmp", "new", "cur"}) {
      makeDirectories(path_ + "/" + sub, directoryMode(mode_));
    }
    root_ = std::make_unique<OpenDirectory>(path_);
    // A null child means tmp, new or cur is not a directory of this user's, which the error below
    // reports.
    tmp_ = root_->openChild("tmp");
    new_ = root_->openChild("new");
    cur_ = root_->openChild("cur");
    if (!tmp_ || !new_ || !cur_) {
      throw RunError{path_ +
                     " is no Maildir of this user's: tmp, new and cur must be directories "
                     "of this user's"};
    }
  }

  std::string describe() const override { return "Maildir " + path_; }
  bool wantsFlags() const override { return true; }

  // Written whole under a new name in tmp/, flushed to the disk, then
  // moved to new/ (or, with flags, to cur/ with their info), which never
  // replaces a file: a mail program sees the message whole or not at all.
  Delivery deliver(const std::string& path, const std::string& flags) override {
    const std::string bytes = localLineEnds(readWhole(path));
    // Windows takes no ':' in a name: every message goes to new/ there.
    const std::string info = colonsInNames() ? maildirInfo(flags) : "";
    // A name that is taken is passed over; a write that fails (a full
    // disk) is not tried again.
    std::string name;
    // At most 8 names are tried; count_ rises on every try, so each candidate differs even within
    // one second of one run.
    for (int tries = 0; tries < 8 && name.empty(); ++tries) {
      const std::string candidate = maildirUniqueName(++count_);
      // Any existing entry of that name, of whatever kind, is skipped rather than overwritten.
      if (tmp_->entry(candidate) != OpenDirectory::Entry::kNone) continue;
      if (!tmp_->writeNewFile(candidate, bytes, mode_)) {
        throw RunError{"cannot write the message into " + tmp_->path() +
                       " (is the disk full?); nothing of it was kept"};
      }
      name = candidate;
    }
    if (name.empty()) throw RunError{"no free name in " + tmp_->path()};
    // Flags "\Seen \Flagged" give info ":2,FS" and the file lands in cur/ as NAME:2,FS; no known
    // flag means new/ under the bare name.
    OpenDirectory& to = info.empty() ? *new_ : *cur_;
    if (!tmp_->moveTo(name, to, name + info, false)) {
      // The tmp/ copy is removed so a failed move leaves nothing of the message behind.
      tmp_->removeFile(name);
      throw RunError{"cannot move " + tmp_->pathOf(name) + " to " + to.path()};
    }
    // Flushing the destination directory makes the rename itself last across a crash, not only the
    // file's bytes.
    if (!to.sync()) throw RunError{"cannot flush " + to.path() + " to the disk"};
    // Kept for placed(), which reports the file of the last delivery.
    last_ = to.pathOf(name + info);
    return Delivery::kDelivered;
  }

  std::string placed() const override { return last_; }

 private:
  std::string path_;
  unsigned mode_;
  // Never reset, so every name this target asks for is fed a fresh number.
  unsigned long count_ = 0;
  std::unique_ptr<OpenDirectory> root_, tmp_, new_, cur_;
  std::string last_;
};

// The envelope sender of the "From " line: the Return-Path of the message,
// else MAILER-DAEMON.
std::string envelopeSender(const std::string& message) {
  // Scans header lines only, up to the first empty line, taking the first Return-Path that yields
  // a plain address.
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // the end of the header
    // Only these two spellings match; the length test leaves at least one character after the
    // colon.
    if (line.size() > 12 &&
        (line.compare(0, 12, "Return-Path:") == 0 || line.compare(0, 12, "return-path:") == 0)) {
      std::string value = line.substr(12);
      const size_t open = value.find('<'), close = value.find('>');
      if (open != std::string::npos && close != std::string::npos && close > open + 1) {
        value = value.substr(open + 1, close - open - 1);
      } else {
        value.clear();
      }
      bool plain = !value.empty();
      // Any blank, control or non-ASCII byte rejects the address, since it would break the "From "
      // line.
      for (char c : value) plain = plain && c > ' ' && c < 0x7F;
      if (plain) return value;
    }
    // On the last line without '\n', at becomes size()+1 and the loop ends.
    at = end + 1;
  }
  return "MAILER-DAEMON";
}

// The time of a "From " line, in UTC as asctime writes it: "Sun Dec 13
// 21:41:28 2026" (the day of the month padded with a blank).
std::string fromLineTime() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[64];
  // The % 7 and % 12 keep the table indexes in range; the 5th of a month prints as " 5".
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[utc.tm_wday % 7],
                kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                utc.tm_year + 1900);
  return text;
}

class MboxTarget : public Target {
 public:
  MboxTarget(const Options& o, const std::string& mailbox, std::unique_ptr<DeliveredRecord> r)
      : Target(mailbox, std::move(r)), path_(o.mbox), mode_(o.mode) {}

  std::string describe() const override { return "mbox " + path_; }

  Delivery deliver(const std::string& path, const std::string& /*flags*/) override {
    const std::string message = localLineEnds(readWhole(path));
    // mboxQuoted ends the message with a line end, and the extra "\n" adds the blank line that
    // separates messages.
    appendToMbox(path_,
                 "From " + envelopeSender(message) + " " + fromLineTime() + "\n" +
                     mboxQuoted(message) + "\n",
                 mode_);
    return Delivery::kDelivered;
  }

 private:
  std::string path_;
  unsigned mode_;
};

// The exit status by which a command says "not now, later" (sysexits.h's
// EX_TEMPFAIL).
constexpr int kTemporaryFailure = 75;

class CommandTarget : public Target {
 public:
  CommandTarget(const Options& o, const std::string& mailbox, std::unique_ptr<DeliveredRecord> r)
      : Target(mailbox, std::move(r)), command_(o.deliverCommand) {}

  std::string describe() const override { return "the command '" + command_ + "'"; }

  // Exit 0 delivers, 75 asks for a later run, a negative status means the command did not run or
  // was killed, and any other status throws.
  Delivery deliver(const std::string& path, const std::string& /*flags*/) override {
    const int status = runWithInput(command_, localLineEnds(readWhole(path)));
    if (status == 0) return Delivery::kDelivered;
    if (status == kTemporaryFailure) return Delivery::kLater;
    throw RunError{"the delivery command '" + command_ + "' " +
                   (status < 0 ? std::string("could not be run or was ended by a signal")
                               : "failed (exit status " + std::to_string(status) + ")")};
  }

 private:
  std::string command_;
};

// The directory and file name of a path ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // "inbox" gives {".", "inbox"}; "/var/mail/me" gives {"/var/mail", "me"}.
  const fs::path p(path);
  std::string dir = p.parent_path().string();
  return {dir.empty() ? "." : dir, p.filename().string()};
}

}  // namespace

DeliveredRecord::DeliveredRecord(const std::string& dir, const std::string& name, unsigned mode)
    : name_(name), mode_(mode) {
  makeDirectories(dir, directoryMode(mode));
  dir_ = std::make_unique<OpenDirectory>(dir);
  bool busy = false;
  // busy tells a lock held by another run apart from a lock file that could not be created.
  lock_ = dir_->takeLock(lockName(name), &busy);
  if (lock_ < 0) {
    throw RunError{busy ? "another pelmail run is delivering to the target of " + path()
                        : "cannot create " + dir_->pathOf(lockName(name)) +
                              " (a link or anything but a file there is not followed)"};
  }
  // The unfinished records of killed runs go.
  for (const std::string& n : dir_->names()) {
    // The sweep runs only while the lock is held, so it cannot delete the temporary of a live
    // writer.
    if (n.rfind(temporaryPrefix(name), 0) == 0 &&
        dir_->entry(n) == OpenDirectory::Entry::kOwnFile) {
      dir_->removeFile(n);
    }
  }
  std::string bytes;
  bool refused = false;
  // A failed read that was not refused means no record exists yet, and the run starts with no
  // entries.
  if (!dir_->readOwnFile(name, &bytes, &refused)) {
    if (refused) {
      // A constructor that throws gets no destructor call, so the lock is released here by hand.
      OpenDirectory::releaseLock(lock_);
      throw RunError{path() +
                     " is not a file of this user's: no record of delivered mail is taken that "
                     "another user could have written; remove it"};
    }
    return;
  }
  if (!read(bytes, &entries_)) {
    OpenDirectory::releaseLock(lock_);
    throw RunError{path() + " is not a record of delivered mail; remove it"};
  }
}

DeliveredRecord::~DeliveredRecord() { OpenDirectory::releaseLock(lock_); }

bool DeliveredRecord::holds(const std::string& mailbox, const std::string& uid) const {
  return entries_.count({mailbox, uid}) != 0;
}

void DeliveredRecord::add(const std::string& mailbox, const std::string& uid) {
  // The whole set is written every time, so the file always holds every pair known in memory.
  entries_.insert({mailbox, uid});
  const std::string temporary = unguessableName(temporaryPrefix(name_));
  if (!dir_->writeNewFile(temporary, text(entries_), mode_)) {
    throw RunError{"cannot write " + dir_->pathOf(temporary)};
  }
  // Passing true lets this rename replace the old record, unlike a Maildir delivery.
  if (!dir_->moveTo(temporary, *dir_, name_, true)) {
    dir_->removeFile(temporary);
    throw RunError{"cannot replace " + path() + ": it is not a file of this user's"};
  }
}

std::string DeliveredRecord::text(const std::set<std::pair<std::string, std::string>>& entries) {
  std::string out = std::string(kRecordHeader) + "\n";
  // The set keeps pairs sorted by mailbox, then uid, so equal sets always produce the same text.
  for (const auto& [mailbox, uid] : entries) out += escaped(mailbox) + "\t" + escaped(uid) + "\n";
  return out;
}

bool DeliveredRecord::read(const std::string& text,
                           std::set<std::pair<std::string, std::string>>* out) {
  out->clear();
  std::istringstream in(text);
  std::string line;
  // Empty text fails here; a header with no lines after it reads as an empty record.
  if (!std::getline(in, line) || line != kRecordHeader) return false;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    std::string mailbox, uid;
    // One malformed line makes the whole text count as not a record.
    if (f.size() != 2 || !unescaped(f[0], &mailbox) || !unescaped(f[1], &uid)) return false;
    out->insert({mailbox, uid});
  }
  return true;
}

std::unique_ptr<Target> openTarget(const Options& o, const std::string& mailbox) {
  // --maildir wins over --mbox, which wins over --deliver; with none given, there is no target.
  if (!o.maildir.empty()) {
    auto record = std::make_unique<DeliveredRecord>(o.maildir, ".pelmail-delivered", o.mode);
    return std::make_unique<MaildirTarget>(o, mailbox, std::move(record));
  }
  if (!o.mbox.empty()) {
    const auto [dir, file] = splitPath(o.mbox);
    // "/var/mail/me" keeps its record as "/var/mail/.me.pelmail-delivered".
    auto record = std::make_unique<DeliveredRecord>(dir, "." + file + ".pelmail-delivered", o.mode);
    return std::make_unique<MboxTarget>(o, mailbox, std::move(record));
  }
  if (!o.deliverCommand.empty()) {
    // When a scratch directory holds the messages, the record cannot live in it, since that
    // directory is removed at the end of the run.
    const std::string dir = o.scratchDir ? stateDirectory() : o.dir;
    auto record = std::make_unique<DeliveredRecord>(dir, ".pelmail-delivered-command", o.mode);
    return std::make_unique<CommandTarget>(o, mailbox, std::move(record));
  }
  return nullptr;
}

std::string localLineEnds(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    // Only a CR directly before LF is dropped: "a\r\r\nb" becomes "a\r\nb".
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    out += message[i];
  }
  return out;
}

std::string mboxQuoted(const std::string& message) {
  std::string out;
  // Leaves room for about one added '>' per 64 bytes before the string must grow.
  out.reserve(message.size() + message.size() / 64 + 1);
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    const size_t next = end == std::string::npos ? message.size() : end + 1;
    size_t k = at;
    while (k < next && message[k] == '>') ++k;
    // compare matches only when all five characters are present, so ">From x" becomes ">>From x"
    // and a short line like "From" is kept as it is.
    if (message.compare(k, 5, "From ") == 0) out += '>';
    out.append(message, at, next - at);
    at = next;
  }
  // An empty message stays empty; any other message gets a final LF if it lacks one.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string maildirInfo(const std::string& imapFlags) {
  // In ASCII order, as the Maildir rules want them.
  const std::pair<const char*, char> known[] = {{"\\draft", 'D'},
                                                {"\\flagged", 'F'},
                                                {"\\answered", 'R'},
                                                {"\\seen", 'S'},
                                                {"\\deleted", 'T'}};
  std::istringstream words(imapFlags);
  std::set<std::string> given;
  for (std::string w; words >> w;) {
    // Flags are lowercased, so "\SEEN" matches; repeated or unknown flags add nothing.
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    given.insert(w);
  }
  std::string letters;
  for (const auto& [flag, letter] : known) {
    if (given.count(flag) != 0) letters += letter;
  }
  return letters.empty() ? "" : ":2," + letters;
}

std::string stateDirectory() {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && *local != '\0') return std::string(local) + "\\pelmail";
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG rules require, and HOME is used instead.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pelmail";
#endif
  // On Windows this fallback is also reached when LOCALAPPDATA is unset or empty.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    throw RunError{
        "--deliver keeps its record of delivered mail in --dir or in "
        "$XDG_STATE_HOME/pelmail (else ~/.local/state/pelmail): give --dir or set HOME"};
  }
  return std::string(home) + "/.local/state/pelmail";
}

ScratchDir::ScratchDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw RunError{"cannot find the temporary directory: " + ec.message()};
  // Up to 8 unguessable names are tried; mode 0700 keeps the messages from other users.
  for (int tries = 0; tries < 8 && path_.empty(); ++tries) {
    const std::string name = unguessableName("pelmail-");
    OpenDirectory parent(base.string());
    if (parent.makeDirectory(name, 0700)) path_ = parent.pathOf(name);
  }
  if (path_.empty()) throw RunError{"cannot create a directory in " + base.string()};
}

ScratchDir::~ScratchDir() {
  const fs::path p(path_);
  // Only RunError is caught, so a failure to remove the directory does not escape the destructor.
  try {
    OpenDirectory parent(p.parent_path().string());
    parent.removeTree(p.filename().string());
  } catch (const RunError&) {
    // Left for the system's cleaning of its temporary directory.
  }
}

}  // namespace pelmail
