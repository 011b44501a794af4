// What the scripted IMAP exchanges share: a server's greeting, login and
// selection of the folder, the end of a session, and a channel's connect to
// the scripted server with IMAP chosen. The tags are the library's own: A1
// for its first command on a connection, then A2, A3 and so on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/params.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {

// What the scripted servers announce unless a test says otherwise.
inline const std::string kCapabilities =
    "IMAP4rev1 IDLE LITERAL+ SASL-IR MOVE UIDPLUS AUTH=PLAIN AUTH=XOAUTH2";

// The greeting with the capabilities, LOGIN (A1) taken with them, SELECT
// (A2) taken with `exists` messages and UIDVALIDITY 77.
inline std::vector<Step> sessionSteps(const std::string& capabilities = kCapabilities,
                                      int exists = 3) {
  return {Send("* OK [CAPABILITY " + capabilities + "] ready\r\n"), ReadLine(),
          Send("A1 OK [CAPABILITY " + capabilities + "] in\r\n"), ReadLine(),
          Send("* " + std::to_string(exists) +
               " EXISTS\r\n* OK [UIDVALIDITY 77] valid\r\nA2 OK [READ-WRITE] selected\r\n")};
}

// LOGOUT, tagged `tag`, answered; then the server closes.
inline std::vector<Step> logoutSteps(int tag) {
  const std::string t = "A" + std::to_string(tag);
  return {ReadLine(), Send("* BYE bye\r\n" + t + " OK done\r\n"), Close()};
}

// A server's answer to one command: the lines before its tagged end, then
// "OK done" with the tag.
inline std::string answer(int tag, const std::string& untagged = "",
                          const std::string& status = "OK done") {
  return untagged + "A" + std::to_string(tag) + " " + status + "\r\n";
}

class ImapScript : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = globalParams;
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 3000);
  }
  void TearDown() override { globalParams = saved_; }

  // pelPop3Connect with IMAP chosen, as "alice" with "secret".
  int32_t connect(const ScriptServer& server, int32_t chan = 0, const char* password = "secret") {
    pelIntegerParam(chan, PARAM_IMAP, 1);
    pelIntegerParam(chan, PARAM_IMAP_SERVER_PORT, server.port());
    return pelPop3Connect(chan, "127.0.0.1", "alice", password);
  }
  // The lines the server read, from the `first`th on, in one text.
  static std::string readsFrom(const ScriptServer& server, size_t first) {
    std::string out;
    const std::vector<std::string> reads = server.reads();
    for (size_t i = first; i < reads.size(); ++i) out += reads[i];
    return out;
  }
  // The channel's log since the last logTo. Each logTo opens a file of its
  // own: Windows opens no file twice, and the channel may still hold the
  // last one.
  std::string log(int32_t chan = 0) { return readFile(logPath(chan)); }
  void logTo(int32_t chan = 0) {
    ++logs_[chan];
    openLog(chan, logPath(chan));
  }

  Attached attached{2};
  TempDir dir;

 private:
  std::string logPath(int32_t chan) {
    return dir.file("log" + std::to_string(chan) + "-" + std::to_string(logs_[chan]));
  }

  int logs_[2] = {0, 0};
  GlobalParams saved_;
};

}  // namespace pel::test
