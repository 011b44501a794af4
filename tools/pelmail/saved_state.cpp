/*
 * Keeps fetch's record of saved messages and moves it between memory and the fetch directory. load
 * reads the record file only when it is the user's own regular file and parses it with read; save
 * writes the output of text under an unguessable temporary name, then renames it over the old
 * record. After a header line, each line holds mailbox, uid, name and an A or - flag, separated by
 * tabs and %XX-escaped so that no field can hold a tab or line end. Entries sit in a map keyed by
 * (mailbox, uid), so text writes them in key order.
 */
#include "saved_state.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "errors.h"

namespace pelmail {

const char* const kStateFileName = ".pelmail-saved";
const char* const kStateTemporaryPrefix = ".pelmail-saved-";

namespace {

const char kHeader[] = "pelmail saved messages 1";

// Only upper-case digits are accepted, matching the table escaped writes, so "%0a" is refused.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name recorded for a file must stay in the directory: no separator, no
// parent, nothing hidden.
bool plainName(const std::string& name) {
  // The name is later used as a file name inside the directory: "../x" fails on its leading '.',
  // and "a/b" fails on its '/'.
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

std::string escaped(const std::string& field) {
  const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : field) {
    // A tab (0x09) becomes "%09" and '%' becomes "%25", so an escaped field never holds a space,
    // tab or line end.
    if (c == '%' || c < 0x21 || c > 0x7E) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescaped(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      *out += field[i];
      continue;
    }
    // Two characters must follow the '%': for "%4", i is 0 and 0+2 >= 2, so the field is refused.
    if (i + 2 >= field.size()) return false;
    const int high = hexValue(field[i + 1]), low = hexValue(field[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\t\tb" gives three fields, the middle one empty, and a line with no tab gives one field;
  // read rejects any count other than four.
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

std::string foldedName(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

SavedState SavedState::load(const OpenDirectory& dir) {
  SavedState state;
  std::string bytes;
  bool refused = false;
  // False with refused unset means nothing is at the name, which gives an empty record.
  if (!dir.readOwnFile(kStateFileName, &bytes, &refused)) {
    if (refused) {
      throw RunError{dir.pathOf(kStateFileName) +
                     " is not a file of this user's: fetch takes no record of saved mail that "
                     "another user could have written; remove it"};
    }
    return state;
  }
  if (!state.read(bytes)) {
    throw RunError{dir.pathOf(kStateFileName) + " is not a record of saved mail; remove it"};
  }
  return state;
}

const SavedState::Saved* SavedState::find(const std::string& mailbox,
                                          const std::string& uid) const {
  auto found = entries_.find({mailbox, uid});
  return found == entries_.end() ? nullptr : &found->second;
}

bool SavedState::nameTaken(const std::string& name, const std::string& mailbox,
                           const std::string& uid) const {
  const std::string folded = foldedName(name);
  for (const auto& [key, saved] : entries_) {
    // The entry's own key is skipped, so saving the same message again under its own name is not a
    // clash.
    if (key.first == mailbox && key.second == uid) continue;
    if (foldedName(saved.name) == folded) return true;
  }
  return false;
}

void SavedState::record(const std::string& mailbox, const std::string& uid, const Saved& saved) {
  entries_[{mailbox, uid}] = saved;
}

std::string SavedState::text() const {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [key, saved] : entries_) {
    out += escaped(key.first) + "\t" + escaped(key.second) + "\t" + escaped(saved.name) + "\t" +
           (saved.attachments ? "A" : "-") + "\n";
  }
  return out;
}

bool SavedState::read(const std::string& text) {
  entries_.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    if (f.size() != 4 || (f[3] != "A" && f[3] != "-")) return false;
    std::string mailbox, uid;
    Saved saved;
    if (!unescaped(f[0], &mailbox) || !unescaped(f[1], &uid) || !unescaped(f[2], &saved.name)) {
      return false;
    }
    if (!plainName(saved.name)) return false;
    saved.attachments = f[3] == "A";
    // A later line with the same (mailbox, uid) replaces the earlier one.
    entries_[{mailbox, uid}] = saved;
  }
  return true;
}

void SavedState::save(const OpenDirectory& dir, unsigned mode) const {
  const std::string temporary = unguessableName(kStateTemporaryPrefix);
  if (!dir.writeNewFile(temporary, text(), mode)) {
    throw RunError{"cannot write " + dir.pathOf(temporary)};
  }
  // With replace set, only a file of this user's is replaced; on failure the temporary is removed
  // so it does not stay behind.
  if (!dir.moveTo(temporary, dir, kStateFileName, true)) {
    dir.removeFile(temporary);
    throw RunError{"cannot replace " + dir.pathOf(kStateFileName) +
                   ": it is not a file of this user's"};
  }
}

}  // namespace pelmail
