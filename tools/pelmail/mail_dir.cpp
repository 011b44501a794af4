/*
 * Turns server ids into portable file names and manages the fetch directory. MailDir's constructor
 * makes and opens both directories, takes the lock, sweeps leftovers, loads the record and makes
 * this run's 0700 work directories; its destructor removes them and releases the lock. A
 * MessageFiles claims a name through claimName for its lifetime. prepare clears that name in the
 * work directories, the library writes there, and commit sets modes, replaces a recorded
 * attachment directory, moves the files into place without overwriting, and saves the record.
 * claimed_ keeps two messages under way from sharing a name.
 */
#include "mail_dir.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "errors.h"

namespace pelmail {
namespace {

constexpr size_t kLongestName = 200;
constexpr size_t kHashDigits = 16;

// The check for bytes of 0x80 and above comes first, so std::isalnum never judges a non-ASCII byte
// by the locale.
bool keptAsItIs(unsigned char c) {
  if (c >= 0x80) return false;
  if (std::isalnum(c)) return true;
  for (char k : std::string("-_.+=@~")) {
    if (c == static_cast<unsigned char>(k)) return true;
  }
  return false;
}

// Upper-case hex, high nibble first: ':' (0x3A) gives "%3A".
void appendEscaped(std::string& out, unsigned char c) {
  const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0x0F];
}

// The names Windows gives its devices, with any extension.
bool isDeviceName(const std::string& name) {
  // The stem ends at the first dot, so "con.txt" and "CON.tar.gz" both test as CON; a name without
  // a dot is its own stem.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly one digit after COM or LPT: "COM1" matches, "COM10" (five bytes) does not.
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         std::isdigit(static_cast<unsigned char>(stem[3]));
}

// FNV-1a, 64 bits, in hexadecimal.
std::string hashText(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string out;
  const char hex[] = "0123456789abcdef";
  // Most significant nibble first: i = 0 shifts by 60, and 16 digits cover all 64 bits.
  for (size_t i = 0; i < kHashDigits; ++i) out += hex[(h >> (60 - 4 * i)) & 0x0F];
  return out;
}

const char kLockName[] = ".pelmail.lock";
// The work directories: each run makes its own under a name that cannot be
// guessed, and removes it when it ends.
const char kWorkPrefix[] = ".pelmail-work-";

}  // namespace

std::string uidFileName(const std::string& uid) {
  std::string out;
  for (size_t i = 0; i < uid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uid[i]);
    // Only a dot at either end is escaped: "a.b" stays, ".a" becomes "%2Ea".
    const bool edgeDot = c == '.' && (i == 0 || i + 1 == uid.size());
    if (keptAsItIs(c) && !edgeDot) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  // Runs on the escaped name and escapes only its first byte: "nul" becomes "%6Eul", which no
  // longer matches since '%' is never kept.
  if (isDeviceName(out)) {
    const unsigned char first = static_cast<unsigned char>(out[0]);
    out.erase(0, 1);
    std::string escaped;
    appendEscaped(escaped, first);
    out.insert(0, escaped);
  }
  // cut is 200 - 1 - 16 = 183, so the result is 183 bytes, '~' and 16 hash digits: exactly 200.
  // The hash is of the whole raw id, so ids sharing a long prefix still differ.
  if (out.size() > kLongestName) {
    size_t cut = kLongestName - 1 - kHashDigits;
    // Never in the middle of a %XX.
    if (out[cut - 1] == '%') cut -= 1;
    if (out[cut - 2] == '%') cut -= 2;
    out = out.substr(0, cut) + "~" + hashText(uid);
  }
  return out;
}

namespace {

// Read bits shifted onto search bits: 0640 gives 0750, 0644 gives 0755.
unsigned directoryMode(unsigned fileMode) {
  // Whoever may read the files may list the directory.
  return fileMode | ((fileMode & 0444u) >> 2);
}

}  // namespace

MailDir::MailDir(const Options& o, const std::string& mailbox)
    : o_(o), mailbox_(mailbox), fileMode_(o.mode), dirMode_(directoryMode(o.mode)) {
  makeDirectories(o.dir, dirMode_);
  makeDirectories(o.attachDir, dirMode_);
  mail_ = std::make_unique<OpenDirectory>(o.dir);
  attach_ = std::make_unique<OpenDirectory>(o.attachDir);
  bool busy = false;
  // The lock is taken before the sweep below, so a second fetch that finds it held never reaches
  // the sweep.
  lock_ = mail_->takeLock(kLockName, &busy);
  if (lock_ < 0) {
    throw RunError{busy ? "another pelmail fetch is saving mail into " + o.dir
                        : "cannot create " + mail_->pathOf(kLockName) +
                              " (a link or anything but a file there is not followed)"};
  }
  // What killed runs left: only this user's own work directories and
  // unfinished records, never another user's files of those names.
  for (OpenDirectory* d : {mail_.get(), attach_.get()}) {
    for (const std::string& n : d->names()) {
      const OpenDirectory::Entry e = d->entry(n);
      if (n.rfind(kWorkPrefix, 0) == 0 && e == OpenDirectory::Entry::kOwnDirectory) {
        d->removeTree(n);
      } else if (n.rfind(kStateTemporaryPrefix, 0) == 0 && e == OpenDirectory::Entry::kOwnFile) {
        d->removeFile(n);
      }
    }
  }
  // Loaded only after the sweep has removed the unfinished records of killed runs.
  state_ = SavedState::load(*mail_);
  auto makeWork = [](OpenDirectory& in, std::string& name) {
    // A fresh random name each try; a directory that exists already or cannot be opened costs one
    // of the eight tries.
    for (int tries = 0; tries < 8; ++tries) {
      name = unguessableName(kWorkPrefix);
      if (in.makeDirectory(name, 0700)) {
        std::unique_ptr<OpenDirectory> work = in.openChild(name);
        if (work) return work;
      }
    }
    throw RunError{"cannot create a work directory in " + in.path()};
  };
  work_ = makeWork(*mail_, workName_);
  // With one shared directory the attachment work area is the message work directory itself, and
  // attachWorkName_ stays empty so the destructor removes that tree once.
  if (attach_->sameAs(*mail_)) {
    attachWork_ = attach_->openChild(workName_);
    attachWorkName_.clear();
  } else {
    attachWork_ = makeWork(*attach_, attachWorkName_);
  }
  if (!attachWork_) throw RunError{"cannot open the work directory in " + o.attachDir};
}

// The handles are closed before their trees are removed, and the lock goes last, so no second
// fetch starts while removal is under way.
MailDir::~MailDir() {
  work_.reset();
  attachWork_.reset();
  mail_->removeTree(workName_);
  if (!attachWorkName_.empty()) attach_->removeTree(attachWorkName_);
  OpenDirectory::releaseLock(lock_);
}

bool MailDir::saved(const std::string& uid) const {
  const SavedState::Saved* recorded = state_.find(mailbox_, uid);
  return recorded != nullptr &&
         mail_->entry(recorded->name + ".eml") == OpenDirectory::Entry::kOwnFile;
}

// Gives "" for an id the record lacks; it does not check that the file exists.
std::string MailDir::savedPath(const std::string& uid) const {
  const SavedState::Saved* recorded = state_.find(mailbox_, uid);
  return recorded == nullptr ? "" : mail_->pathOf(recorded->name + ".eml");
}

bool MailDir::placeFree(const std::string& name, const SavedState::Saved* recorded) const {
  if (claimed_.count(foldedName(name)) != 0) return false;
  if (mail_->entry(name + ".eml") != OpenDirectory::Entry::kNone) return false;
  const OpenDirectory::Entry a = attach_->entry(name);
  if (a == OpenDirectory::Entry::kNone) return true;
  // The message's own attachment directory, made by an earlier run, is
  // replaced once the message is whole again.
  return recorded != nullptr && recorded->name == name && recorded->attachments &&
         a == OpenDirectory::Entry::kOwnDirectory;
}

std::string MailDir::claimName(const std::string& uid) {
  const SavedState::Saved* recorded = state_.find(mailbox_, uid);
  std::string name;
  // placeFree is given the record so that this message's own earlier attachment directory does not
  // count as taken.
  if (recorded != nullptr && placeFree(recorded->name, recorded)) {
    name = recorded->name;
  } else {
    const std::string base = uidFileName(uid);
    const std::string suffix = "~" + hashText(mailbox_ + "\n" + uid).substr(0, 8);
    // k = 0 tries the bare name, k = 1 name~SUFFIX, k >= 2 name~SUFFIX-k (e.g. "-2"). The suffix
    // hashes mailbox and id together, so one id in two mailboxes gets different suffixes. After
    // 100 candidates it throws.
    for (int k = 0; k < 100 && name.empty(); ++k) {
      std::string candidate = k == 0 ? base : base + suffix;
      if (k > 1) candidate += "-" + std::to_string(k);
      if (!state_.nameTaken(candidate, mailbox_, uid) && placeFree(candidate, nullptr)) {
        name = candidate;
      }
    }
    if (name.empty()) throw RunError{"no free name in " + o_.dir + " for message " + uid};
  }
  // Held until the MessageFiles destructor calls releaseName.
  claimed_.insert(foldedName(name));
  return name;
}

void MailDir::releaseName(const std::string& name) { claimed_.erase(foldedName(name)); }

MessageFiles::MessageFiles(MailDir& dir, const std::string& uid)
    : dir_(dir), uid_(uid), name_(dir.claimName(uid)) {}

MessageFiles::~MessageFiles() { dir_.releaseName(name_); }

void MessageFiles::prepare() {
  discard();
  // removeTree reports nothing, so whether discard worked is checked here before a fresh directory
  // is made.
  if (dir_.work_->entry(partName()) != OpenDirectory::Entry::kNone ||
      dir_.attachWork_->entry(name_) != OpenDirectory::Entry::kNone) {
    throw RunError{"cannot clear the work directory " + dir_.work_->path()};
  }
  // The designed library makes no directory: it is there before.
  if (!dir_.attachWork_->makeDirectory(name_, 0700)) {
    throw RunError{"cannot create directory " + attachmentDir()};
  }
}

void MessageFiles::discard() noexcept {
  dir_.work_->removeTree(partName());
  dir_.attachWork_->removeTree(name_);
}

void MessageFiles::commit() {
  OpenDirectory& work = *dir_.work_;
  OpenDirectory& attachWork = *dir_.attachWork_;
  const unsigned fileMode = dir_.fileMode_;
  // Modes are set inside the 0700 work directory, before anything reaches its final place.
  if (!work.setMode(partName(), fileMode)) {
    throw RunError{"cannot set the mode of " + partPath()};
  }
  bool attachments = false;
  // An attachment directory that cannot be opened counts as none; it is removed at the else branch
  // below.
  if (std::unique_ptr<OpenDirectory> made = attachWork.openChild(name_)) {
    const std::vector<std::string> files = made->names();
    for (const std::string& f : files) {
      if (!made->setMode(f, fileMode)) throw RunError{"cannot set the mode of " + made->pathOf(f)};
    }
    attachments = !files.empty();
  }
  OpenDirectory& attach = *dir_.attach_;
  const SavedState::Saved* recorded = dir_.state_.find(dir_.mailbox_, uid_);
  // The attachment directory an earlier run made for this message goes
  // first: moved into this run's work directory, where no one else can
  // reach it, and removed there.
  if (recorded != nullptr && recorded->name == name_ && recorded->attachments &&
      attach.entry(name_) == OpenDirectory::Entry::kOwnDirectory) {
    const std::string aside = unguessableName(".old-");
    if (!attach.moveTo(name_, attachWork, aside, false)) {
      throw RunError{"cannot replace " + finalAttachmentDir()};
    }
    attachWork.removeTree(aside);
  }
  // Attachments move before the .eml and the record is written last, so a failure part-way leaves
  // no recorded message whose file is missing.
  if (attachments) {
    if (!attachWork.setMode(name_, directoryMode(fileMode)) ||
        !attachWork.moveTo(name_, attach, name_, false)) {
      throw RunError{"cannot move the attachments to " + finalAttachmentDir() +
                     ": something else took that name during the fetch"};
    }
  } else {
    attachWork.removeTree(name_);
  }
  if (!work.moveTo(partName(), *dir_.mail_, name_ + ".eml", false)) {
    throw RunError{finalPath() + " appeared during the fetch: fetch never overwrites earlier mail"};
  }
  // Saved right after each message, so a later failure keeps the messages already committed.
  dir_.state_.record(dir_.mailbox_, uid_, {name_, attachments});
  dir_.state_.save(*dir_.mail_, fileMode);
}

}  // namespace pelmail
