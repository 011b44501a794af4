// Against the real servers: attachment names that deceive or that Windows
// would read otherwise, fetched in both modes; the readable text of a fetched
// message; the bare unique id; and a server of the other protocol answering a
// connect with the current profile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame/params.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

// Names as they stand in the message (raw UTF-8 in quotes, which both
// readers take) and the files they become.
struct Named {
  const char* what;
  std::string given;
  std::string saved;
};

const std::vector<Named>& hostileNames() {
  static const std::vector<Named> names = {
      {"a comma", "Report, final.pdf", "Report, final.pdf"},
      {"a right-to-left override", "invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"an isolate and a zero-width space", "\u2066a\u200Bb\u2069.txt", "ab.txt"},
      {"a C1 control", "c\u0085d\u009B.txt", "cd.txt"},
      {"a device name", "CON.txt", "_CON.txt"},
      {"a device name in lower case, without extension", "nul", "_nul"},
      {"a port", "com1.tar.gz", "_com1.tar.gz"},
      {"trailing dots and blanks", "trailing.pdf. . ", "trailing.pdf"},
      {"characters Windows refuses", "why?.txt", "why_.txt"},
  };
  return names;
}

std::string hostileMessage() {
  std::string m =
      "Subject: names\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
  for (const Named& n : hostileNames()) {
    m += "--b\r\nContent-Type: application/octet-stream; name=\"" + n.given +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n";
  }
  return m + "--b--\r\n";
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dir))) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

class NamesRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = &mailServers();
    clearMaildir();
    saved_ = globalParams;
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 3000), 1);
  }
  void TearDown() override {
    pelAbort(0);
    globalParams = saved_;
  }
  int32_t pop3Login() {
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, servers->pop3Port);
    return pelPop3Connect(0, "127.0.0.1", servers->user.c_str(), servers->password.c_str());
  }
  std::string savedPath(int32_t index) {
    pelIntegerParam(0, PARAM_SAVED_PATH_INDEX, index);
    return debugText(0, DEBUG_SAVED_PATH);
  }

  const MailServers* servers = nullptr;
  Attached attached{1};
  TempDir dir;
  GlobalParams saved_;
};

TEST_F(NamesRealServer, HostileNamesAreMadeHarmlessInBothModes) {
  putMessage("names", hostileMessage());
  for (int32_t modern : {0, 1}) {
    SCOPED_TRACE(modern ? "modern" : "designed");
    pelIntegerParam(0, PARAM_MODERN_MAIL, modern);
    ASSERT_EQ(pop3Login(), 0);
    const std::string attachDir = dir.file(modern ? "modern" : "designed");
    fs::create_directory(attachDir);
    ASSERT_EQ(pelGetEmailFile(0, 1, "1.eml", attachDir.c_str(), attachDir.c_str()), 0);
    std::set<std::string> expected = {"1.eml"};
    for (const Named& n : hostileNames()) expected.insert(n.saved);
    EXPECT_EQ(filesIn(attachDir), expected);
    const auto& names = hostileNames();
    ASSERT_EQ(pelStatistics(0, STAT_SAVED_PATHS), static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(savedPath(static_cast<int32_t>(i + 1)), reportedPath(attachDir, names[i].saved))
          << names[i].what;
    }
    pelClose(0);
  }
}

TEST_F(NamesRealServer, TheReadableTextOfFetchedMessages) {
  putMessage("1-latin1",
             "Subject: a\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe aus K=F6ln=\r\n, "
             "sch=F6n.\r\n");
  putMessage("2-html",
             "Subject: b\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\nPHA+R3LDvMOfZTwvcD4NCg==\r\n");
  ASSERT_EQ(pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_CURRENT), 1);
  // The profile takes the STLS the server offers: the test CA vouches for it.
  ASSERT_GT(pelStringParam(0, STRPARAM_CA_FILE, servers->caFile.c_str()), 0);
  ASSERT_EQ(pelIntegerParam(0, PARAM_READABLE_TEXT, 1), 1);
  ASSERT_EQ(pop3Login(), 0);
  ASSERT_EQ(pelGetEmailCount(0), 2);
  const std::string mail = dir.file("inbox");
  std::set<std::string> texts;
  std::vector<std::string> textFiles;
  for (int32_t n = 1; n <= 2; ++n) {
    const std::string name = std::to_string(n) + ".eml";
    ASSERT_EQ(pelGetEmailFile(0, n, name.c_str(), mail.c_str(), mail.c_str()), 0);
    const std::string textFile = debugText(0, DEBUG_TEXT_FILE);
    ASSERT_FALSE(textFile.empty());
    textFiles.push_back(textFile);
    texts.insert(textFile.substr(textFile.rfind('.')) + ":" + readFile(textFile));
  }
  // Each text file outlives what the channel does next: the next fetch and
  // the close.
  EXPECT_EQ(pelClose(0), 0);
  for (const std::string& file : textFiles) EXPECT_TRUE(fileExists(file)) << file;
  // The server chooses the order of the messages.
  EXPECT_EQ(texts, (std::set<std::string>{".txt:Gr\u00FC\u00DF"
                                          "e aus K\u00F6ln, sch\u00F6n.\r\n",
                                          ".html:<p>Gr\u00FC\u00DF"
                                          "e</p>\r\n"}));
}

TEST_F(NamesRealServer, TheBareUniqueIdOfOneMessage) {
  putMessage("only", "Subject: x\r\n\r\nbody\r\n");
  ASSERT_EQ(pop3Login(), 0);
  char listing[512];
  ASSERT_GT(pelGetEmailUID(0, -1, listing, sizeof listing), 0);
  // "+OK\r\n1 <id>\r\n": the id of message 1, as the listing gives it.
  std::string text(listing);
  const size_t start = text.find("\r\n1 ") + 4;
  const std::string id = text.substr(start, text.find("\r\n", start) - start);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(debugText(0, DEBUG_UNIQUE_ID), "") << "a listing names no one message";

  char line[256];
  ASSERT_GT(pelGetEmailUID(0, 1, line, sizeof line), 0);
  EXPECT_EQ(std::string(line), "+OK 1 " + id + "\r\n");
  EXPECT_EQ(debugText(0, DEBUG_UNIQUE_ID), id);
  // A refusal leaves no id behind.
  pelGetEmailUID(0, 9, line, sizeof line);
  EXPECT_EQ(debugText(0, DEBUG_UNIQUE_ID), "");

  // Driven by the application with the current profile, the id is the
  // channel's, whatever became of the caller's buffer.
  pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_CURRENT);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  ASSERT_EQ(pelGetEmailUID(0, 1, line, sizeof line), 0);
  EXPECT_EQ(driveUntilDone(0), 0);
  EXPECT_EQ(debugText(0, DEBUG_UNIQUE_ID), id);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
}

// A server of the other protocol is told from its greeting at once.
TEST_F(NamesRealServer, AGreetingOfTheOtherProtocolFailsAtOnceWithTheProfile) {
  ASSERT_EQ(pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_CURRENT), 1);
  struct Case {
    const char* what;
    char protocol;
    int port;
    int32_t result;
  };
  const Case cases[] = {
      {"SMTP to the POP3 server", 'S', servers->pop3Port, PEL_ERR_SMTP_ERROR},
      {"SMTP to the IMAP server", 'S', servers->imapPort, PEL_ERR_SMTP_ERROR},
      {"POP3 to the SMTP server", 'P', servers->smtpPort, PEL_ERR_POP3_ERROR},
  };
  // The reply limit far off: a failure that waited for more than the
  // greeting would end at it, whatever the machine's speed.
  const int32_t farLimitMs = 30000;
  pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, farLimitMs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    int32_t r;
    if (c.protocol == 'S') {
      pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, c.port);
      r = pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr);
    } else {
      pelIntegerParam(0, PARAM_POP3_SERVER_PORT, c.port);
      r = pelPop3Connect(0, "127.0.0.1", servers->user.c_str(), servers->password.c_str());
    }
    EXPECT_EQ(r, c.result);
    EXPECT_LT(msSince(start), farLimitMs);
  }
}

}  // namespace
}  // namespace pel::test
