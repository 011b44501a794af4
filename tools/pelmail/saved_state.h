// What fetch has saved into a directory: for each mailbox and unique id,
// the name its message file was given and whether an attachment directory
// of that name was made. Only-new-mail is decided from this record, never
// from the names found in the directory: a file that another user (or a
// second mailbox whose ids meet) put there is never taken for a saved
// message, so nothing is deleted from the server for it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "safe_dir.h"

namespace pelmail {

// The name of the record in the fetch directory, and how the new record's
// temporary name begins.
extern const char* const kStateFileName;
extern const char* const kStateTemporaryPrefix;

class SavedState {
 public:
  struct Saved {
    std::string name;  // DIR/NAME.eml
    bool attachments;  // ATTACHMENTS/NAME was made for it
  };

  // Reads the record of `dir`; none there is an empty record. A record that
  // is a link, not the user's own or not readable as one is refused
  // (RunError): it could claim messages as saved that never were.
  static SavedState load(const OpenDirectory& dir);

  // The entry of a mailbox's message, or null.
  const Saved* find(const std::string& mailbox, const std::string& uid) const;
  // Whether an entry other than (mailbox, uid) holds a name that is `name`
  // in any case: on a file system that does not tell upper from lower case
  // both would be one file.
  bool nameTaken(const std::string& name, const std::string& mailbox, const std::string& uid) const;
  void record(const std::string& mailbox, const std::string& uid, const Saved& saved);

  // Writes the record under a name no one can guess and renames it over the
  // old one, so that a run that ends at any moment leaves the old record or
  // the new one whole. Throws RunError.
  void save(const OpenDirectory& dir, unsigned mode) const;

  // The record as written, and read back (false: not a record).
  std::string text() const;
  bool read(const std::string& text);

 private:
  std::map<std::pair<std::string, std::string>, Saved> entries_;
};

// The fields of a record's line are separated by tabs and its lines by line
// ends: '%', controls and bytes above 0x7E are written %XX.
std::string escaped(const std::string& field);
// The field read back; false when a %XX is not one.
bool unescaped(const std::string& field, std::string* out);
// The tab-separated fields of a line.
std::vector<std::string> fields(const std::string& line);

// The same name in any case: ASCII letters folded, as every case-blind file
// system folds them at least.
std::string foldedName(const std::string& name);

}  // namespace pelmail
