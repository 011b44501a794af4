// The files of pelGetEmailFile with integer parameter 150 (on with the
// current profile): made new and their owner's alone, never through a
// link, nothing replaced that the call did not make, and the message file
// of a retrieval cut short removed as its attachment is. Against a
// scripted server; the link cases run on POSIX systems, the others under
// Wine too.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/params.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

const std::string kMessage =
    "Subject: private\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=a.bin\r\n\r\nYWJj\r\n--b--\r\n";

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = globalParams;
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 2000), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_MODERN_MAIL, 1), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_PRIVATE_FILES, 1), 1);
    mail = dir.file("mail");
    attach = dir.file("att");
  }
  void TearDown() override { globalParams = saved_; }
  // Logs in to a server that then plays `after`.
  void serve(const std::vector<Step>& after) {
    server = std::make_unique<ScriptServer>(join(loginSteps(), after));
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server->port());
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", "alice", "secret"), 0);
  }
  int32_t fetch() { return pelGetEmailFile(0, 1, "1.eml", mail.c_str(), attach.c_str()); }
  // A refusal before anything was sent: the session answers the next
  // command as ever.
  void expectSessionKept() {
    EXPECT_EQ(pelGetEmailCount(0), 1) << "the connection stays";
    EXPECT_TRUE(server->waitDone());
  }

  Attached attached{1};
  TempDir dir;
  std::string mail, attach;
  std::unique_ptr<ScriptServer> server;
  GlobalParams saved_;
};

TEST_F(PrivateFiles, AFileAlreadyAtTheMessagePathIsNeitherReplacedNorWritten) {
  fs::create_directories(mail);
  writeFile(mail + "/1.eml", "the user's own");
  serve({ReadLine(), Send("+OK 1 100\r\n")});
  EXPECT_EQ(fetch(), PEL_ERR_NOT_REPLACED);
  EXPECT_EQ(readFile(mail + "/1.eml"), "the user's own");
  expectSessionKept();
  char text[100];
  ASSERT_GT(pelErrorText(0, PEL_ERR_NOT_REPLACED, text, sizeof text), 0);
  EXPECT_STREQ(text, "File exists and is not replaced.");
}

#ifndef _WIN32
// Another user's links where the call makes its files: the message and its
// attachment (whose contents a sender chooses) never reach the target.
TEST_F(PrivateFiles, NoLinkIsFollowedAtTheMessageOrItsDirectories) {
  const std::string target = dir.file("target");
  fs::create_directories(target);
  const struct {
    const char* what;
    std::function<void()> plant;
    int32_t result;
  } rows[] = {
      {"a dangling link at the message path",
       [&] {
         fs::create_directories(mail);
         fs::create_symlink(target + "/planted.eml", mail + "/1.eml");
       },
       PEL_ERR_NOT_REPLACED},
      {"a link at the message path to a file of the user's",
       [&] {
         fs::create_directories(mail);
         writeFile(target + "/victim", "precious");
         fs::create_symlink(target + "/victim", mail + "/1.eml");
       },
       PEL_ERR_NOT_REPLACED},
      {"the message directory a link", [&] { fs::create_directory_symlink(target, mail); },
       PEL_ERR_NOT_REPLACED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mail);
    fs::remove_all(target);
    fs::create_directories(target);
    row.plant();
    serve({ReadLine(), Send("+OK 1 100\r\n")});
    EXPECT_EQ(fetch(), row.result);
    EXPECT_FALSE(fileExists(target + "/planted.eml"));
    EXPECT_FALSE(fileExists(target + "/1.eml"));
    if (fileExists(target + "/victim")) {
      EXPECT_EQ(readFile(target + "/victim"), "precious");
    }
    expectSessionKept();
    EXPECT_EQ(pelClose(0), 0);
  }

  // The attachment directory a link: the message is fetched, and the
  // attachment not saved through it, as where no directory can be made.
  fs::remove_all(mail);
  fs::remove_all(target);
  fs::create_directories(target);
  fs::create_directory_symlink(target, attach);
  serve({ReadLine(), Send("+OK\r\n" + kMessage + ".\r\n")});
  EXPECT_EQ(fetch(), 0);
  EXPECT_EQ(pelStatistics(0, STAT_ATTACHMENTS_SAVED), 0);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_symlink(attach));
}

// Every file the call makes is its owner's alone whatever the umask; the
// designed call leaves the umask's mode.
TEST_F(PrivateFiles, FilesAreTheOwnersAloneUnderAUmaskThatWouldShareThem) {
  const mode_t before = umask(022);
  for (bool privateFiles : {true, false}) {
    SCOPED_TRACE(privateFiles ? "private files" : "designed files");
    fs::remove_all(mail);
    fs::remove_all(attach);
    pelIntegerParam(0, PARAM_PRIVATE_FILES, privateFiles ? 1 : 0);
    pelIntegerParam(0, PARAM_READABLE_TEXT, 1);
    serve({ReadLine(), Send("+OK\r\n" + kMessage + ".\r\n"), ReadLine(), Send("+OK 1 100\r\n")});
    ASSERT_EQ(fetch(), 0);
    const mode_t expected = privateFiles ? 0600 : 0644;
    for (const std::string& path : {mail + "/1.eml", mail + "/1.txt", attach + "/a.bin"}) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, expected) << path;
    }
    EXPECT_EQ(readFile(attach + "/a.bin"), "abc");
    expectSessionKept();
    EXPECT_EQ(pelClose(0), 0);
  }
  umask(before);
}
#endif

// A retrieval cut short: with private files nothing of it is left (the
// message file the call made goes with the cut attachment); as designed
// the message file keeps what came.
TEST_F(PrivateFiles, AFetchCutMidwayLeavesNoMessageFile) {
  const size_t inAttachment = kMessage.find("YWJj") + 2;
  for (bool privateFiles : {true, false}) {
    SCOPED_TRACE(privateFiles ? "private files" : "designed files");
    fs::remove_all(mail);
    fs::remove_all(attach);
    pelIntegerParam(0, PARAM_PRIVATE_FILES, privateFiles ? 1 : 0);
    serve({ReadLine(), Send("+OK\r\n" + kMessage.substr(0, inAttachment)), Close()});
    EXPECT_EQ(fetch(), PEL_ERR_SOCKET_CLOSED);
    EXPECT_EQ(fileExists(mail + "/1.eml"), !privateFiles);
    EXPECT_FALSE(fileExists(attach + "/a.bin"));
    EXPECT_TRUE(server->waitDone());
    pelAbort(0);
  }
}

}  // namespace
}  // namespace pel::test
