#include "accounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "errors.h"
#include "local_mail.h"
#include "options.h"

namespace pelmail {
namespace {

struct Account {
  std::map<std::string, std::string> settings;
  int line = 0;  // of its section header
};

struct AccountsFile {
  std::string path;
  std::string defaultName;
  std::map<std::string, Account> accounts;
  bool holdsPassword = false;
};

// What a key of an account stands for: the option it gives, the commands
// that take it (each followed by ' '), and the options of the command line
// that win over it.
struct Key {
  const char* key;
  const char* option;
  const char* commands;
  std::vector<const char*> winners;
};

const char kReaders[] = "list fetch watch folders ";
const char kSenders[] = "send sendmail ";
const char kAll[] = "list fetch watch folders send sendmail ";
const std::vector<const char*> kLoginOptions = {"--password", "--password-file",
                                                "--oauth-token-file", "--oauth-token-command"};
const std::vector<const char*> kSecurityOptions = {"--tls", "--starttls", "--plain"};
const std::vector<const char*> kTargetOptions = {"--maildir", "--mbox", "--deliver"};

const std::vector<Key>& keys() {
  static const std::vector<Key> table = {
      {"server", "--server", kReaders, {"--server"}},
      {"smtp-server", "--server", kSenders, {"--server"}},
      {"protocol", "--imap", "list fetch ", {"--imap"}},
      {"security", "", kReaders, kSecurityOptions},
      {"smtp-security", "", kSenders, kSecurityOptions},
      {"user", "--user", kAll, {"--user"}},
      {"password", "--password", kAll, kLoginOptions},
      {"password-command", "--password", kAll, kLoginOptions},
      {"oauth-token-command", "--oauth-token-command", kAll, kLoginOptions},
      {"ca-file", "--ca-file", kAll, {"--ca-file"}},
      {"pin", "--pin", kAll, {"--pin", "--insecure"}},
      {"folder", "--folder", "list fetch watch ", {"--folder"}},
      {"maildir", "--maildir", "fetch watch ", kTargetOptions},
      {"mbox", "--mbox", "fetch watch ", kTargetOptions},
      {"deliver", "--deliver", "fetch watch ", kTargetOptions},
      {"dir", "--dir", "fetch watch ", {"--dir"}},
      {"from", "--from", kSenders, {"--from"}},
      {"dkim-domain", "--dkim-domain", kSenders, {"--dkim-domain"}},
      {"dkim-selector", "--dkim-selector", kSenders, {"--dkim-selector"}},
      {"dkim-key", "--dkim-key", kSenders, {"--dkim-key"}},
      {"dkim-canon", "--dkim-canon", kSenders, {"--dkim-canon"}},
  };
  return table;
}

const Key* findKey(const std::string& name) {
  for (const Key& k : keys()) {
    if (name == k.key) return &k;
  }
  return nullptr;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
#ifdef _WIN32
  if (home == nullptr || *home == '\0') home = std::getenv("USERPROFILE");
#endif
  return home == nullptr ? "" : home;
}

// "~/x" is HOME/x, as a shell reads it.
std::string expandedPath(const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const std::string home = homeDirectory();
    if (home.empty()) throw RunError{"cannot expand " + path + ": HOME is not set"};
    return home + path.substr(1);
  }
  return path;
}

std::string defaultConfigPath() {
  const char* given = std::getenv("PELMAIL_CONFIG");
  if (given != nullptr && *given != '\0') return given;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/pelmail/config";
  const std::string home = homeDirectory();
  return home.empty() ? "" : home + "/.config/pelmail/config";
}

void checkValue(const std::string& where, const std::string& key, const std::string& value) {
  if (key == "protocol" && value != "pop3" && value != "imap") {
    throw UsageError{where + ": protocol is pop3 or imap, not '" + value + "'"};
  }
  if ((key == "security" || key == "smtp-security") && value != "tls" && value != "starttls" &&
      value != "plain" && value != "auto") {
    throw UsageError{where + ": " + key + " is tls, starttls, plain or auto, not '" + value + "'"};
  }
  if (value.empty()) throw UsageError{where + ": " + key + " needs a value"};
}

// Reads the file; `required` false: a missing file is no file.
bool readFile(const std::string& path, bool required, AccountsFile* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (!required && error == ENOENT) return false;
    throw RunError{"cannot read the accounts file " + path + ": " + std::strerror(error)};
  }
  out->path = path;
  Account* current = nullptr;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number);
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string prefix = "[account ";
      if (line.back() != ']' || line.rfind(prefix, 0) != 0) {
        throw UsageError{where + ": a section is [account NAME], not " + line};
      }
      const std::string name = trimmed(line.substr(prefix.size(), line.size() - prefix.size() - 1));
      if (name.empty()) throw UsageError{where + ": the account has no name"};
      if (out->accounts.count(name) != 0) {
        throw UsageError{where + ": the account " + name + " is given twice"};
      }
      current = &out->accounts[name];
      current->line = number;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw UsageError{where + ": 'key = value' expected: " + line};
    const std::string key = trimmed(line.substr(0, eq));
    const std::string value = trimmed(line.substr(eq + 1));
    if (current == nullptr) {
      if (key != "default") {
        throw UsageError{where + ": only 'default = NAME' comes before the first [account NAME]"};
      }
      out->defaultName = value;
      continue;
    }
    if (findKey(key) == nullptr) throw UsageError{where + ": unknown key '" + key + "'"};
    checkValue(where, key, value);
    if (current->settings.count(key) != 0) {
      throw UsageError{where + ": " + key + " is given twice in the account"};
    }
    current->settings[key] = value;
    if (key == "password") out->holdsPassword = true;
  }
  for (const auto& [name, account] : out->accounts) {
    const std::string where = path + ":" + std::to_string(account.line);
    int targets = 0;
    for (const char* t : {"maildir", "mbox", "deliver"}) targets += account.settings.count(t);
    if (targets > 1) {
      throw UsageError{where + ": the account " + name +
                       " gives more than one of maildir, mbox "
                       "and deliver"};
    }
    if (account.settings.count("password") + account.settings.count("password-command") +
            account.settings.count("oauth-token-command") >
        1) {
      throw UsageError{where + ": the account " + name +
                       " gives more than one of password, "
                       "password-command and oauth-token-command"};
    }
  }
  if (!out->defaultName.empty() && out->accounts.count(out->defaultName) == 0) {
    throw UsageError{path + ": the default account " + out->defaultName + " has no section"};
  }
  return true;
}

bool given(const std::vector<std::string>& args, const char* option) {
  const std::string withValue = std::string(option) + "=";
  for (const std::string& a : args) {
    if (a == option || a.rfind(withValue, 0) == 0) return true;
  }
  return false;
}

bool isAccountOption(const std::string& a) {
  return a == "-a" || a == "--account" || a == "--config" || a.rfind("--account=", 0) == 0 ||
         a.rfind("--config=", 0) == 0;
}

}  // namespace

AccountChoice takeAccountOptions(std::vector<std::string>& args) {
  AccountChoice choice;
  std::vector<std::string> rest;
  bool commandSeen = false, sendmail = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (sendmail || !isAccountOption(a)) {
      if (!commandSeen && !a.empty() && a[0] != '-') {
        commandSeen = true;
        sendmail = a == "sendmail";
      }
      rest.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      value = args[++i];
    }
    const bool isConfig = a.rfind("--config", 0) == 0;
    if (value.empty()) throw UsageError{a.substr(0, eq) + " needs a value"};
    (isConfig ? choice.config : choice.name) = value;
  }
  args = rest;
  return choice;
}

std::vector<std::string> withAccount(const std::vector<std::string>& args,
                                     const AccountChoice& choice) {
  if (args.empty()) return args;
  AccountsFile file;
  const std::string path = !choice.config.empty() ? choice.config : defaultConfigPath();
  const bool named = !choice.name.empty() || !choice.config.empty();
  if (path.empty()) {
    if (named) throw RunError{"no accounts file: HOME is not set; give --config FILE"};
    return args;
  }
  if (!readFile(path, named, &file)) {
    if (!choice.name.empty()) throw RunError{"no accounts file " + path + " for -a " + choice.name};
    return args;
  }
  const std::string name = !choice.name.empty() ? choice.name : file.defaultName;
  if (name.empty()) return args;
  auto found = file.accounts.find(name);
  if (found == file.accounts.end()) throw RunError{path + " has no [account " + name + "]"};
  const std::map<std::string, std::string>& settings = found->second.settings;
  // A password in a file the group or others can read is no secret.
  if (file.holdsPassword && othersCanRead(path)) {
    throw RunError{path + " holds a password and its group or others can read it: chmod 600 " +
                   path + ", or use password-command"};
  }

  const std::string command = args[0];
  const std::vector<std::string> given_(args.begin() + 1, args.end());
  auto wins = [&](const Key& k) {
    for (const char* w : k.winners) {
      if (given(given_, w)) return true;
    }
    return false;
  };
  auto setting = [&](const char* key) {
    auto s = settings.find(key);
    return s == settings.end() ? std::string() : s->second;
  };
  const bool readsImap = command == "watch" || command == "folders" || given(given_, "--imap") ||
                         setting("protocol") == "imap";
  // send and sendmail log in only with a user.
  const bool logsIn = (command != "send" && command != "sendmail") || given(given_, "--user") ||
                      !setting("user").empty();
  std::vector<std::string> added;
  for (const Key& k : keys()) {
    const std::string value = setting(k.key);
    if (value.empty()) continue;
    if (std::string(k.commands).find(command + " ") == std::string::npos || wins(k)) continue;
    const std::string key = k.key;
    if (key == "protocol") {
      if (value == "imap") added.push_back("--imap");
    } else if (key == "security" || key == "smtp-security") {
      if (value != "auto") added.push_back("--" + value);
    } else if (key == "folder") {
      if (readsImap && command != "folders") added.push_back("--folder=" + value);
    } else if (key == "password" || key == "password-command") {
      if (!logsIn) continue;
      const std::string password =
          key == "password" ? value : firstLineOfCommand(value, "password");
      added.push_back("--password=" + password);
    } else if (key == "maildir" || key == "mbox" || key == "dir" || key == "ca-file" ||
               key == "dkim-key") {
      added.push_back(std::string(k.option) + "=" + expandedPath(value));
    } else {
      added.push_back(std::string(k.option) + "=" + value);
    }
  }
  std::vector<std::string> out = {command};
  out.insert(out.end(), added.begin(), added.end());
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

}  // namespace pelmail
