#include "library.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "errors.h"
#include "pel32.h"

namespace pelmail {
namespace {

// The log of channel 0 goes to the --log file, that of channel C to FILE.C.
std::string logPath(const Options& o, int32_t chan) {
  return chan == 0 ? o.log : o.log + "." + std::to_string(chan);
}

// TLS and login settings; none at all without the options, so that a
// session keeps what the profile gives it. --plain asks for the plain
// connection whatever the server offers, and allows the login over it.
void secureChannel(int32_t c, const Options& o) {
  if (o.security != 0 || o.plain) pelIntegerParam(c, PARAM_SECURITY, o.security);
  if (o.plain) pelIntegerParam(c, PARAM_ALLOW_PLAIN_LOGIN, 1);
  if (o.insecure) pelIntegerParam(c, PARAM_TLS_NO_VERIFY, 1);
  if (!o.caFile.empty() && pelStringParam(c, STRPARAM_CA_FILE, o.caFile.c_str()) < 0) {
    throw RunError{"the CA file path is too long: " + o.caFile};
  }
  if (!o.pin.empty() && pelStringParam(c, STRPARAM_TLS_PIN_SHA256, o.pin.c_str()) < 0) {
    throw RunError{"--pin " + o.pin +
                   ": a fingerprint is 64 hexadecimal digits (':' between "
                   "the pairs allowed)"};
  }
  if (!o.token.empty() && pelStringParam(c, STRPARAM_OAUTH_TOKEN, o.token.c_str()) < 0) {
    throw RunError{"the token in " + o.tokenFile + " is too long"};
  }
  if (o.command == "send" && !o.user.empty()) {
    pelStringParam(c, STRPARAM_AUTH_USER, o.user.c_str());
    if (o.token.empty() && o.tokenCommand.empty()) {
      pelStringParam(c, STRPARAM_AUTH_PASSWORD, o.password.c_str());
    }
  }
}

// The behaviour of every channel: today's (the library's current profile,
// modern mail mode, full speed, pelmail's own X-Mailer line) unless
// --classic asks for the designed one; full speed also with --fast.
void behave(int32_t channels, const Options& o) {
  pelIntegerParam(0, PARAM_PROFILE,
                  currentBehaviour(o) ? PEL_PROFILE_CURRENT : PEL_PROFILE_DESIGNED);
  const std::string mailer = std::string("pelmail ") + toolVersion();
  for (int32_t c = 0; c < channels; ++c) {
    if (fullSpeed(o)) pelIntegerParam(c, PARAM_FAST_MODE, 1);
    // In every mode the library's files are made new and owner-only,
    // through no link: the work directory they go to is fetch's own, and
    // this keeps even a swapped one from steering a write.
    pelIntegerParam(c, PARAM_PRIVATE_FILES, 1);
    if (currentBehaviour(o)) {
      pelIntegerParam(c, PARAM_MODERN_MAIL, 1);
      pelStringParam(c, STRPARAM_X_MAILER, mailer.c_str());
    }
  }
  if (o.timeoutSeconds != 0) {
    // Every wait for the server: the connect, the greeting, each reply, and
    // each line of data sent or received.
    const int32_t ms = o.timeoutSeconds * 1000;
    pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, ms);
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, ms);
    pelIntegerParam(0, PARAM_DATA_LIMIT_MS, ms);
  }
  const bool pollGiven = o.given.count("--poll-ms") != 0;
  pelIntegerParam(0, PARAM_POLL_SLEEP_MS, pollGiven ? o.pollMs : fullSpeed(o) ? 0 : 1);
  if (fullSpeed(o)) pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
}

}  // namespace

void freshToken(int32_t chan, const Options& o) {
  if (o.tokenCommand.empty()) return;
  std::string token = runTokenCommand(o.tokenCommand);
  const int32_t r = pelStringParam(chan, STRPARAM_OAUTH_TOKEN, token.c_str());
  token.assign(token.size(), '\0');
  if (r < 0) failWith(chan, "taking the token of " + o.tokenCommand, r);
}

Library::Library(int32_t channels, const Options& o) {
  ServerContext server;
  server.protocol = o.command == "send" ? "SMTP" : mailboxProtocol(o);
  server.host = o.host;
  server.given = o.server;
  server.port = o.port ? o.port : defaultPort(o);
  server.timeoutSeconds = o.timeoutSeconds;
  server.sending = o.command == "send";
  setServerContext(server);
  int32_t r = pelAttach(channels);
  if (r < 0) throw RunError{"cannot attach the library (" + std::to_string(r) + ")"};
  behave(channels, o);
  for (int32_t c = 0; c < channels; ++c) {
    pelIntegerParam(c, PARAM_DRIVE_IN_CALL, 0);
    if (!o.log.empty()) {
      std::string path = logPath(o, c);
      if (pelStringParam(c, STRPARAM_OPEN_LOG, path.c_str()) < 0) {
        pelRelease();
        throw RunError{"cannot create the log file " + path};
      }
    }
  }
  for (int32_t c = 0; c < channels; ++c) secureChannel(c, o);
  if (o.plain && logsIn(o)) {
    std::fprintf(stderr, "pelmail: --plain: the login goes over an unencrypted connection\n");
  }
}

Library::~Library() { pelRelease(); }

void startPop3Connect(int32_t chan, const Options& o) {
  freshToken(chan, o);
  const int port = o.port ? o.port : defaultPort(o);
  if (o.imap) {
    // The mailbox functions speak IMAP, in the folder asked for.
    pelIntegerParam(chan, PARAM_IMAP, 1);
    pelIntegerParam(chan, PARAM_IMAP_SERVER_PORT, port);
    const int32_t r = pelStringParam(chan, STRPARAM_IMAP_FOLDER, o.folder.c_str());
    if (r < 0) failWith(chan, "taking the folder name " + o.folder, r);
  } else {
    pelIntegerParam(chan, PARAM_POP3_SERVER_PORT, port);
  }
  int32_t r = pelPop3Connect(chan, o.host.c_str(), o.user.c_str(), o.password.c_str());
  if (r < 0) failWith(chan, connectingText(o), r);
}

std::string connectingText(const Options& o) {
  return std::string("connecting to ") + mailboxProtocol(o) + " server " + o.host;
}

int32_t UidAnswer::ask(int32_t chan, int32_t message, int32_t room) {
  buffer_.assign(static_cast<size_t>(room) + 1, '\0');
  return pelGetEmailUID(chan, message, buffer_.data(), room);
}

std::string UidAnswer::text(int32_t chan) const {
  if (!buffer_.empty() && buffer_[0] != '\0') return buffer_.data();
  std::vector<char> kept(buffer_.size() + 1, '\0');
  if (kept.size() < 2) return "";
  int32_t n =
      pelDebug(chan, DEBUG_RETRIEVAL_BUFFER, kept.data(), static_cast<int32_t>(kept.size()));
  return n > 0 ? std::string(kept.data()) : "";
}

std::string uidOfAnswer(const std::string& answer) {
  // "+OK 3 uid" CR LF: the id is the third word.
  std::istringstream words(answer);
  std::string status, number, uid;
  words >> status >> number >> uid;
  return status == "+OK" ? uid : "";
}

std::vector<std::pair<int32_t, std::string>> uidListing(const std::string& answer) {
  std::vector<std::pair<int32_t, std::string>> out;
  std::istringstream lines(answer);
  std::string line;
  std::getline(lines, line);  // the status line
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    long number = 0;
    std::string uid;
    if (words >> number >> uid && number > 0) out.emplace_back(static_cast<int32_t>(number), uid);
  }
  return out;
}

}  // namespace pelmail
