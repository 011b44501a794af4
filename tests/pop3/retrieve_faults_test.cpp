// Retrievals that go wrong part of the way: a server that drops the
// connection or stalls at each stage of a message, files that cannot be
// written, long lines whose last piece looks like the closing line, and
// channels dropped with pelAbort or pelRelease while files are open. Each
// case looks at the result, the files on disk, what is reported as saved,
// and the descriptors left open.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fixtures/fixture_messages.h"
#include "frame/errors.h"
#include "frame/params.h"
#include "mime/designed_reader.h"
#include "mime/reader_record.h"
#include "pel32.h"
#include "pop3/pop3_record.h"
#include "smtp/smtp_record.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

// Calls the driver of channel 0 until `done` holds (true) or the driver
// finishes or fails first, or five seconds pass (false).
template <typename Done>
bool driveUntil(Done done) {
  const uint32_t end = plat::tickCount() + 5000;
  while (!done()) {
    if (pelDriver(0) <= 0 || !tickBefore(plat::tickCount(), end)) return done();
  }
  return true;
}

#ifdef _WIN32

// The files under `dir` that this process holds open. Windows names no open
// handles of a process to itself; a file that is open cannot be opened again
// without sharing, so each file under `dir` that refuses that is counted.
int descriptorsUnder(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    HANDLE h = CreateFileW(entry.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++count;
    }
  }
  return count;
}

#else

// The open descriptors of this process that name something under `dir`.
int descriptorsUnder(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.compare(0, dir.size() + 1, dir + "/") == 0) ++count;
  }
  return count;
}

#endif

// mixed.eml as it reaches the message file: the text before the notes of
// its two attachments (notes.txt, then report.pdf).
const char kMixedText[] =
    "From: Alice <alice@example.com>\r\n"
    "To: Bob <bob@example.com>\r\n"
    "Subject: Quarterly report\r\n"
    "Date: Mon, 7 Dec 2026 10:05:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "\r\n"
    "Dear Bob,\r\n"
    "the report is attached. Caf\xE9 at 10, 2+2=4.\r\n"
    "This sentence is long enough that it is wrapped with a soft line break.\r\n"
    "\r\n";

// File size limits and a full device are POSIX means; Windows has neither
// for a test to set up, so the write failures are tested on POSIX systems.
#ifndef _WIN32

// Puts a limit on the size of every file this process writes, for as long
// as it lives; a write past the limit then fails (SIGXFSZ is ignored so
// that it does not end the process instead).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

#endif

class RetrieveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    mail = dir.file("mail");
    attach = mail + "/att";
    std::filesystem::create_directories(attach);
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 200), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 800), 1);
    openLog(0, dir.file("log.txt"));
  }
  void TearDown() override { globalParams = savedParams; }

  void login(const std::vector<Step>& after) {
    std::vector<Step> script = loginSteps();
    script.insert(script.end(), after.begin(), after.end());
    server = std::make_unique<ScriptServer>(script);
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server->port());
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", "alice", "secret"), 0);
  }
  int32_t fetch(const std::string& name = "msg.eml") {
    return pelGetEmailFile(0, 1, name.c_str(), mail.c_str(), attach.c_str());
  }
  std::string note(const std::string& name) {
    return "[Attachment saved to \"" + reportedPath(attach, name) + "\"]\r\n";
  }
  std::string savedNames() {
    char names[600];
    pelDebug(0, 29, names, sizeof names);
    return names;
  }
  std::string log() { return readFile(dir.file("log.txt")); }

  // Every attachment of mixed.eml is on disk, whole, exactly when it is
  // reported saved; and the channel holds no file.
  void expectOnlyWholeAttachmentsSaved(const std::vector<std::string>& saved) {
    std::string list;
    for (const std::string& name : saved) list += (list.empty() ? "" : ",") + name;
    EXPECT_EQ(savedNames(), list);
    EXPECT_EQ(pelStatistics(0, 22), static_cast<int32_t>(saved.size()));
    for (const std::string name : {"notes.txt", "report.pdf"}) {
      SCOPED_TRACE(name);
      const bool reported = std::find(saved.begin(), saved.end(), name) != saved.end();
      if (reported) {
        EXPECT_EQ(readFile(attach + "/" + name), originalBytes(name));
      } else {
        EXPECT_FALSE(fileExists(attach + "/" + name));
      }
    }
    EXPECT_EQ(pop3Of(blockOf(0)).saveFile, 0);
    EXPECT_EQ(readerOf(blockOf(0)).fileHandle, 0);
    EXPECT_EQ(descriptorsUnder(mail), 0);
  }

  GlobalParams savedParams = globalParams;
  Attached attached{2};
  TempDir dir;
  std::string mail, attach;
  std::unique_ptr<ScriptServer> server;
};

// The server drops the connection, or falls silent, at each stage of the
// answer. The message file keeps what arrived; only attachments whose part
// ended are saved; the retrieval fails.
TEST_F(RetrieveFaults, CutAtEachStage) {
  const std::string answer = pop3Answer(fixtureMessage("mixed.eml"));
  const std::string inHeader = answer.substr(0, answer.find("Date:"));
  const std::string midReport = answer.substr(0, answer.find("cnN0dXZ3"));
  const std::string beforeDot = answer.substr(0, answer.size() - 3);
  struct Row {
    const char* stage;
    std::string sent;
    bool stall;  // the server stays connected and silent
    int32_t code;
    std::string file;
    std::vector<std::string> saved;
  };
  const std::vector<Row> rows = {
      {"before the RETR reply", "", false, kErrSocketClosed, "", {}},
      {"in the header",
       inHeader,
       false,
       kErrSocketClosed,
       "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
       "Subject: Quarterly report\r\n",
       {}},
      {"mid-attachment",
       midReport,
       false,
       kErrSocketClosed,
       kMixedText + note("notes.txt"),
       {"notes.txt"}},
      {"just before the closing line",
       beforeDot,
       false,
       kErrSocketClosed,
       kMixedText + note("notes.txt") + note("report.pdf"),
       {"notes.txt", "report.pdf"}},
      {"stalled mid-attachment",
       midReport,
       true,
       kErrTimedOut,
       kMixedText + note("notes.txt"),
       {"notes.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    std::vector<Step> steps = {ReadLine()};
    if (!row.sent.empty()) steps.push_back(Send(row.sent));
    steps.push_back(row.stall ? ExpectClosed() : Close());
    login(steps);
    EXPECT_EQ(fetch(), row.code);
    ASSERT_TRUE(server->waitDone());
    EXPECT_TRUE(fileExists(mail + "/msg.eml"));
    EXPECT_EQ(readFile(mail + "/msg.eml"), row.file);
    expectOnlyWholeAttachmentsSaved(row.saved);
    if (row.saved.size() == 1) {
      EXPECT_NE(log().find("[Attachment not saved, removed '" + reportedPath(attach, "report.pdf") +
                           "']\r\n"),
                std::string::npos);
    }
    pelClose(0);
    std::filesystem::remove_all(attach);
    std::filesystem::create_directories(attach);
  }
}

// "TOP" into a buffer: a dropped connection fails the call too, and the
// buffer keeps the bytes that came.
TEST_F(RetrieveFaults, CutTopAnswer) {
  const std::string sent = "+OK\r\nSubject: cut\r\n";
  login({ReadLine(), Send(sent), Close()});
  char area[200];
  EXPECT_EQ(pelGetEmailLines(0, 1, 5, area, sizeof area), kErrSocketClosed);
  EXPECT_EQ(pelStatistics(0, 19), static_cast<int32_t>(sent.size()));
  EXPECT_EQ(std::string(area, sent.size()), sent);
  ASSERT_TRUE(server->waitDone());
}

#ifndef _WIN32

// Files that cannot be written: an attachment or the message file past the
// process's file size limit, and a message file on a full device. The
// retrieval fails with its own code; nothing not written whole is reported.
TEST_F(RetrieveFaults, WritesThatFail) {
  const std::string answer = pop3Answer(fixtureMessage("mixed.eml"));
  const std::string whole = kMixedText + note("notes.txt");
  struct Row {
    const char* what;
    rlim_t limit;          // 0: none
    const char* emailDir;  // null: the test's directory
    std::vector<std::string> saved;
    std::string file;  // the message file, in the test's directory
  };
  const std::vector<Row> rows = {
      {"attachment past the size limit", 600, nullptr, {"notes.txt"}, whole},
      {"message file past the size limit", 100, nullptr, {}, whole.substr(0, 100)},
      {"message file on a full device", 0, "/dev", {}, ""},
  };
  char text[64];
  ASSERT_EQ(pelErrorText(0, PEL_ERR_CANNOT_WRITE_FILE, text, sizeof text), 18);
  EXPECT_STREQ(text, "Cannot write file.");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    login({ReadLine(), Send(answer), Close()});
    const std::string emailDir = row.emailDir != nullptr ? row.emailDir : mail;
    const std::string name = row.emailDir != nullptr ? "full" : "msg.eml";
    int32_t r;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (row.limit != 0) limit = std::make_unique<FileSizeLimit>(row.limit);
      ASSERT_TRUE(limit == nullptr || limit->ok());
      r = pelGetEmailFile(0, 1, name.c_str(), emailDir.c_str(), attach.c_str());
    }
    EXPECT_EQ(r, kErrCannotWrite);
    ASSERT_TRUE(server->waitDone());
    expectOnlyWholeAttachmentsSaved(row.saved);
    // The message file keeps what could be written, and no note of a file
    // that was not saved.
    if (row.emailDir == nullptr) {
      EXPECT_EQ(readFile(mail + "/msg.eml"), row.file);
    }
    // Under a size limit the log cannot grow either.
    if (row.limit == 0) {
      EXPECT_NE(log().find("PelCode=" + std::to_string(kErrCannotWrite) + " "), std::string::npos);
      EXPECT_NE(log().find("Cannot write file."), std::string::npos);
    }
    pelClose(0);
    std::filesystem::remove_all(attach);
    std::filesystem::create_directories(attach);
  }
}

// The attachment file is written through a buffer of 64 KiB: a flush that
// fails in the middle of a large attachment (past the file size limit) is a
// failed write, and the cut file is removed, not reported saved.
TEST_F(RetrieveFaults, AttachmentFlushThatFails) {
  std::string content(200 * 1024, 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  std::string encoded(content.size() / 57 * 78 + 80, 0);
  encoded.resize(static_cast<size_t>(
      pelEncodeBuffer(content.data(), &encoded[0], static_cast<int32_t>(content.size()))));
  const std::string message =
      "Subject: big\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n" +
      encoded + "--b1--\r\n";
  login({ReadLine(), Send(pop3Answer(message)), Close()});
  int32_t r;
  {
    // Room for the first block of the attachment, not for the second.
    FileSizeLimit limit(100 * 1024);
    ASSERT_TRUE(limit.ok());
    r = fetch();
  }
  EXPECT_EQ(r, kErrCannotWrite);
  ASSERT_TRUE(server->waitDone());
  EXPECT_EQ(savedNames(), "");
  EXPECT_EQ(pelStatistics(0, 22), 0);
  EXPECT_FALSE(fileExists(attach + "/big.bin"));
  EXPECT_TRUE(std::filesystem::is_empty(attach));
  const std::string file = readFile(mail + "/msg.eml");
  EXPECT_NE(file.find("see attached\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("[Attachment saved"), std::string::npos) << file;
  EXPECT_EQ(readerOf(blockOf(0)).fileHandle, 0);
  EXPECT_EQ(descriptorsUnder(mail), 0);
  pelClose(0);
}
#endif

// Lines of 1024 bytes and more arrive in pieces; a last piece that reads
// like the closing line or a doubled dot is still part of its line. Each
// message is followed by another on the same connection, so a message that
// ended early would leave its rest to be read as the next answer.
TEST_F(RetrieveFaults, LongLinesWithADotAtTheEnd) {
  const std::vector<std::string> lines = {
      std::string(1023, 'x') + ".\r\n",
      std::string(1023, 'y') + "..\r\n",
      std::string(2046, 'z') + ".\r\n",
      std::string(1023, 'w') + ".\r\n",
  };
  std::vector<std::string> messages;
  std::vector<Step> steps;
  for (const std::string& line : lines) {
    messages.push_back("Subject: long\r\n\r\n" + line + "after the long line\r\n");
    steps.push_back(ReadLine());
    steps.push_back(Send(pop3Answer(messages.back())));
  }
  steps.push_back(Close());
  login(steps);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = std::to_string(i) + ".eml";
    ASSERT_EQ(pelGetEmailFile(0, 1, name.c_str(), mail.c_str(), attach.c_str()), 0);
    EXPECT_EQ(readFile(mail + "/" + name), messages[i]);
  }
  // The buffer retrieval reads its pieces the same way.
  char area[1200];
  const std::string expected = "+OK message follows\r\n" + messages.back();
  ASSERT_EQ(pelGetEmailLines(0, 1, 5, area, sizeof area), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(area, expected.size()), expected);
  ASSERT_TRUE(server->waitDone());
}

// pelAbort and pelRelease close every file a channel holds: the files of a
// retrieval under way (not reported as saved), and the file an SMTP channel
// was sending.
TEST_F(RetrieveFaults, AbortAndReleaseCloseTheFiles) {
  const std::string answer = pop3Answer(fixtureMessage("mixed.eml"));
  const std::string midReport = answer.substr(0, answer.find("cnN0dXZ3"));
  const std::string source = dir.file("src.bin");
  writeFile(source, std::string(57 * 40, 's'));
  const std::string sourceList = source;
  struct Row {
    const char* how;
    char protocol;
    bool release;
  };
  const Row rows[] = {
      {"pelAbort during a retrieval", 'P', false},
      {"pelRelease during a retrieval", 'P', true},
      {"pelAbort during a send", 'S', false},
      {"pelRelease during a send", 'S', true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    if (row.protocol == 'P') {
      // The server ends its script once the message is sent: the client
      // stops reading before its end.
      login({ReadLine(), Send(midReport)});
      ASSERT_EQ(pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0), 1);
      ASSERT_EQ(fetch(), 0);
      // Drive until the report's file is open and being written.
      ASSERT_TRUE(driveUntil([] { return pelStatistics(0, 22) == 1; }));
      ASSERT_TRUE(driveUntil([] {
        return readerOf(blockOf(0)).fileHandle != 0 &&
               readerOf(blockOf(0)).designed.state == kPartBody;
      }));
      ASSERT_NE(readerOf(blockOf(0)).fileHandle, 0);
    } else {
      std::vector<Step> steps = {Send("220 ready\r\n"),
                                 ReadLine(),
                                 Send("250 ok\r\n"),
                                 ReadLine(),
                                 Send("250 ok\r\n"),
                                 ReadLine(),
                                 Send("250 ok\r\n"),
                                 ReadLine(),
                                 Send("354 go\r\n"),
                                 ReadUntil("Content-Disposition: attachment; filename=\"src.bin\""),
                                 ReadLine()};
      // pelRelease closes no socket: the server then ends its script by itself.
      if (!row.release) steps.push_back(ExpectClosed());
      server = std::make_unique<ScriptServer>(steps);
      pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, server->port());
      ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr), 0);
      ASSERT_EQ(pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0), 1);
      ASSERT_EQ(
          pelSendEmail(0, "<c@d.test>", nullptr, nullptr, nullptr, nullptr, sourceList.c_str()), 0);
      // Drive until the file is open and its first line is due.
      ASSERT_TRUE(driveUntil([] { return blockOf(0)->nextState == 265; }));
      ASSERT_NE(smtpOf(blockOf(0)).fileHandle, 0);
    }
    const int before = descriptorsUnder(dir.path());
    if (row.release) {
      EXPECT_EQ(pelRelease(), 1);
      EXPECT_EQ(descriptorsUnder(dir.path()), 0);
      ASSERT_EQ(pelAttach(2), 1);
    } else {
      EXPECT_EQ(pelAbort(0), 1);
      EXPECT_EQ(descriptorsUnder(dir.path()), 1);  // the log alone
      EXPECT_EQ(readerOf(blockOf(0)).fileHandle, 0);
      EXPECT_EQ(smtpOf(blockOf(0)).fileHandle, 0);
      EXPECT_EQ(pop3Of(blockOf(0)).saveFile, 0);
    }
    EXPECT_GT(before, 1);
    if (row.protocol == 'P') {
      // The report was cut: it is neither kept nor reported.
      EXPECT_FALSE(fileExists(attach + "/report.pdf"));
      EXPECT_EQ(readFile(attach + "/notes.txt"), originalBytes("notes.txt"));
      EXPECT_EQ(readFile(mail + "/msg.eml"), kMixedText + note("notes.txt"));
    }
    ASSERT_TRUE(server->waitDone());
    server.reset();
    if (row.release) openLog(0, dir.file("log.txt"));
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    pelClose(0);
    std::filesystem::remove_all(attach);
    std::filesystem::create_directories(attach);
  }
}

}  // namespace
}  // namespace pel::test
