// pelmail sendmail: the interface cron, mail programs and git call to hand
// over a finished message: the message on standard input, the recipients as
// arguments or from its header, the exit status of sysexits.h.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "codec/idna.h"
#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "options.h"
#include "pel32.h"

namespace pelmail {
namespace {

// The exit statuses of sysexits.h that a sendmail program gives.
enum Exit {
  kSent = 0,
  kUsage = 64,
  kDataError = 65,
  kNoHost = 68,
  kUnavailable = 69,
  kProtocol = 76,
  kTempFail = 75,
  kNoPermission = 77,
  kConfig = 78,
};

struct SendmailArgs {
  bool fromHeader = false;  // -t
  bool dotEnds = true;      // without -i or -oi a line of one '.' ends the input
  std::string from;         // -f
  std::string fullName;     // -F
  std::vector<std::string> recipients;
  std::vector<std::string> pelmailArgs;  // the long options, for pelmail's parser
};

// pelmail's long options that take a value.
bool takesValue(const std::string& option) {
  for (const char* name :
       {"--server", "--user", "--password", "--password-file", "--from", "--ca-file", "--timeout",
        "--log", "--oauth-token-file", "--oauth-token-command", "--poll-ms", "--pin",
        "--dkim-domain", "--dkim-selector", "--dkim-key", "--dkim-canon"}) {
    if (option == name) return true;
  }
  return false;
}

// sendmail's options that take a value, given apart or attached.
bool shortTakesValue(char letter) {
  return letter == 'f' || letter == 'F' || letter == 'N' || letter == 'R' || letter == 'V' ||
         letter == 'X' || letter == 'L' || letter == 'C' || letter == 'h' || letter == 'r';
}

SendmailArgs readArgs(const std::vector<std::string>& args) {
  SendmailArgs a;
  bool recipientsOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (recipientsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      a.recipients.push_back(arg);
    } else if (arg == "--") {
      recipientsOnly = true;
    } else if (arg.compare(0, 2, "--") == 0) {
      a.pelmailArgs.push_back(arg);
      if (takesValue(arg)) {
        if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
        a.pelmailArgs.push_back(args[++i]);
      }
    } else if (arg == "-t") {
      a.fromHeader = true;
    } else if (arg == "-i" || arg == "-oi") {
      a.dotEnds = false;
    } else if (shortTakesValue(arg[1])) {
      std::string value = arg.substr(2);
      if (value.empty()) {
        if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
        value = args[++i];
      }
      if (arg[1] == 'f' || arg[1] == 'r') a.from = value;
      if (arg[1] == 'F') a.fullName = value;
    } else if (arg.compare(0, 2, "-b") == 0 && arg != "-bm") {
      // Only delivery is a sendmail's work here: no queue listing, no
      // daemon, no address test.
      throw UsageError{arg + ": pelmail sendmail only sends (-bm)"};
    }
    // Every other option (-B8BITMIME, -oem, -odi, -v, -o...) asks for what a
    // single delivery over SMTP does anyway, or for nothing it can do.
  }
  return a;
}

// Reads the message from standard input: up to its end, or without -i up to
// a line holding one '.'.
std::string readMessage(bool dotEnds) {
  std::string message;
  std::string line;
  while (std::getline(std::cin, line)) {
    const bool lastLine = std::cin.eof();
    if (dotEnds && (line == "." || line == ".\r")) break;
    message += line;
    if (!lastLine) message += '\n';
  }
  return message;
}

// The header lines of the message, each unfolded, up to its first empty line.
std::vector<std::string> headerLines(const std::string& message) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

bool fieldIs(const std::string& line, const char* name) {
  const size_t length = std::char_traits<char>::length(name);
  if (line.size() <= length || line[length] != ':') return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The addresses of an address list: each item's text in angle brackets, or
// the item itself; groups' names and comments in parentheses left out.
std::vector<std::string> addressesOf(const std::string& list) {
  std::vector<std::string> found;
  std::string item;
  bool quoted = false;
  int comment = 0;
  auto flush = [&found](std::string text) {
    const size_t open = text.find('<');
    const size_t close = text.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      text = text.substr(open + 1, close - open - 1);
    }
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find('@') > colon) text = text.substr(colon + 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == ';')) {
      text.pop_back();
    }
    const size_t first = text.find_first_not_of(" \t");
    if (first != std::string::npos && text.find('@') != std::string::npos) {
      found.push_back(text.substr(first));
    }
  };
  for (char c : list) {
    if (c == '"' && comment == 0) quoted = !quoted;
    if (!quoted && c == '(') ++comment;
    if (!quoted && c == ')' && comment > 0) {
      --comment;
      continue;
    }
    if (comment > 0) continue;
    if (c == ',' && !quoted) {
      flush(item);
      item.clear();
    } else {
      item += c;
    }
  }
  flush(item);
  return found;
}

std::string joinedBracketed(const std::vector<std::string>& addresses) {
  std::string list;
  for (const std::string& a : addresses) list += (list.empty() ? "<" : ",<") + a + ">";
  return list;
}

std::string bareAddress(const std::string& text) {
  const std::vector<std::string> found = addressesOf(text);
  return found.empty() ? text : found[0];
}

// The Date and Message-ID a message lacks, as header lines.
std::string dateLine() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S %z\r\n", &local);
  return text;
}

// The machine's name, for a Message-ID whose sender has no usable domain.
std::string hostName() {
  char name[256] = "";
#ifdef _WIN32
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size)) name[0] = 0;
#else
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  name[sizeof name - 1] = 0;
#endif
  return name[0] != 0 ? name : "localhost";
}

// The right side of the Message-ID: the domain of the sender's address, as
// its A-label outside ASCII, when it is made of labels of letters, digits
// and '-'; else the host name.
std::string messageIdDomain(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos) return hostName();
  const std::string domain = address.substr(at + 1);
  char ascii[256];
  const int32_t n =
      pel::domainToAscii(domain.data(), static_cast<int32_t>(domain.size()), ascii, sizeof ascii);
  if (n <= 0 || ascii[0] == '.' || ascii[n - 1] == '.') return hostName();
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(ascii[i]);
    if (!std::isalnum(c) && c != '-' && !(c == '.' && ascii[i + 1] != '.')) return hostName();
  }
  return std::string(ascii, static_cast<size_t>(n));
}

std::string messageIdLine(const std::string& from) {
  const std::string domain = messageIdDomain(from);
  std::random_device random;
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  char text[96];
  std::snprintf(text, sizeof text, "%llx.%08x%08x", static_cast<unsigned long long>(ticks),
                static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return "Message-ID: <" + std::string(text) + "@" + domain + ">\r\n";
}

const char* envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

// The option as a word of its own or as --option=VALUE.
bool given(const std::vector<std::string>& args, const char* option) {
  const std::string withValue = std::string(option) + "=";
  for (const std::string& a : args) {
    if (a == option || a.rfind(withValue, 0) == 0) return true;
  }
  return false;
}

// The exit status for a failure the send reports.
int exitFor(const RunError& e) {
  switch (e.code) {
    case PEL_ERR_AUTH_REFUSED:
    case PEL_ERR_OAUTH_TOKEN_REFUSED:
    case PEL_ERR_PLAIN_LOGIN_REFUSED:
      return kNoPermission;
    case PEL_ERR_WSAHOST_NOT_FOUND:
    case PEL_ERR_SERVER_NOT_FOUND:
    case PEL_ERR_BAD_SERVER_NAME:
      return kNoHost;
    case PEL_ERR_CANNOT_OPEN_FILE:
    case PEL_ERR_MESSAGE_TOO_LARGE:
    case PEL_ERR_NEEDS_SMTPUTF8:
    case PEL_ERR_UTF8_ADDRESS:
    case PEL_ERR_BAD_ADDRESS_CHAR:
    case PEL_ERR_EMPTY_ADDRESS:
    case PEL_ERR_MISSING_AT:
    case PEL_ERR_TOO_MANY_AT:
    case PEL_ERR_NO_RECIPIENT:
      return kDataError;
    case PEL_ERR_DKIM_KEY_UNREADABLE:
    case PEL_ERR_DKIM_KEY_TYPE:
    case PEL_ERR_DKIM_SETTING:
    case PEL_ERR_DKIM_TOO_MANY:
    case PEL_ERR_DKIM_UNAVAILABLE:
      return kConfig;
    case PEL_ERR_RESPONSE_OVERFLOW:
    case PEL_ERR_REPLY_BEFORE_DATA_END:
    case PEL_ERR_NO_AUTH_MECHANISM:
      return kProtocol;
    default:
      break;
  }
  if (e.reply >= 500 && e.reply < 600) return kUnavailable;
  // A 4xx refusal, and a connection that failed, timed out or was cut: the
  // message may go later.
  return kTempFail;
}

}  // namespace

int runSendmail(const std::vector<std::string>& args) {
  Options o;
  SendmailArgs a;
  std::string message;
  try {
    a = readArgs(args);
    message = readMessage(a.dotEnds);
    const std::vector<std::string> header = headerLines(message);
    std::vector<std::string> recipients;
    for (const std::string& r : a.recipients) {
      for (const std::string& address : addressesOf(r)) recipients.push_back(address);
    }
    std::string headerFrom;
    bool hasDate = false, hasId = false;
    for (const std::string& line : header) {
      if (a.fromHeader && (fieldIs(line, "to") || fieldIs(line, "cc") || fieldIs(line, "bcc"))) {
        for (const std::string& address : addressesOf(line.substr(line.find(':') + 1))) {
          recipients.push_back(address);
        }
      }
      if (fieldIs(line, "from")) headerFrom = bareAddress(line.substr(5));
      hasDate = hasDate || fieldIs(line, "date");
      hasId = hasId || fieldIs(line, "message-id");
    }
    if (recipients.empty()) throw UsageError{"no recipients: give them as arguments or use -t"};
    // pelmail's parser takes the connection and login options; the sender
    // and recipients it is given stand in until the message tells them.
    std::vector<std::string> argv = {"pelmail", "send",
                                     "--to",    "<placeholder@example.invalid>",
                                     "--from",  "<placeholder@example.invalid>"};
    if (!given(a.pelmailArgs, "--server") && envOr("PELMAIL_SERVER") != nullptr) {
      argv.insert(argv.end(), {"--server", envOr("PELMAIL_SERVER")});
    }
    if (!given(a.pelmailArgs, "--user") && envOr("PELMAIL_USER") != nullptr) {
      argv.insert(argv.end(), {"--user", envOr("PELMAIL_USER")});
    }
    if (!given(a.pelmailArgs, "--password") && !given(a.pelmailArgs, "--password-file") &&
        envOr("PELMAIL_PASSWORD_FILE") != nullptr) {
      argv.insert(argv.end(), {"--password-file", envOr("PELMAIL_PASSWORD_FILE")});
    }
    argv.insert(argv.end(), a.pelmailArgs.begin(), a.pelmailArgs.end());
    if (!given(argv, "--server")) throw UsageError{"sendmail needs --server or PELMAIL_SERVER"};
    std::vector<char*> pointers;
    for (std::string& s : argv) pointers.push_back(&s[0]);
    const bool fromOption = given(a.pelmailArgs, "--from");
    o = parseArgs(static_cast<int>(pointers.size()), pointers.data());
    std::string from = !a.from.empty() ? a.from : fromOption ? bareAddress(o.from) : headerFrom;
    if (from.empty()) throw UsageError{"no sender: give -f, --from or a From line"};
    o.from = "<" + from + ">";
    o.to = joinedBracketed(recipients);
    o.quiet = true;
    o.readyMessage = true;
    // A Date and a Message-ID when the message has none, and a From line
    // with -F; nothing else of the message changes.
    std::string added;
    if (!hasDate) added += dateLine();
    if (!hasId) added += messageIdLine(!headerFrom.empty() ? headerFrom : from);
    if (headerFrom.empty() && !a.fullName.empty()) {
      added += "From: " + a.fullName + " <" + from + ">\r\n";
    }
    o.text = added + message;
    resolvePassword(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pelmail sendmail: %s\n", e.text.c_str());
    return kUsage;
  } catch (const RunError& e) {
    std::fprintf(stderr, "pelmail sendmail: %s\n", e.text.c_str());
    return kUsage;
  }
  watchInterrupts();
  try {
    return runSend(o) == 0 ? kSent : kTempFail;
  } catch (const RunError& e) {
    std::fprintf(stderr, "pelmail sendmail: %s\n", e.text.c_str());
    return exitFor(e);
  } catch (const Interrupted& i) {
    return interruptedStatus(i);
  }
}

}  // namespace pelmail
