// Messages sent through a real SMTP server and checked with an independent
// MIME parser (tests/smtp/check_mime.py, Python's email package): headers,
// the quoted-printable text, and every attachment byte for byte.
//
// A Windows test program cannot start the parser: there the test leaves the
// message, the files it was made of and the parser's arguments in a folder of
// its own under PEL32_DEFERRED_CHECKS_DIR (set by the build), and a ctest step of the Linux side
// (tests/smtp/run_deferred_checks.py) runs the parser on them once the test
// has passed. Either way a check that did not run fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/channel.h"
#include "frame/platform/platform.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"
#include "support/mime_checker.h"

namespace pel::test {
namespace {

using Arguments = std::vector<std::string>;

// The folder of the files a check reads: a temporary one where the checker
// runs at once, else one that stays for the deferred check.
class CheckDir {
 public:
  CheckDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::unique_ptr<TempDir> temp_;
  std::string path_;
};

#ifdef _WIN32

CheckDir::CheckDir() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(PEL32_DEFERRED_CHECKS_DIR) /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (fs::create_directories(dir, ec)) path_ = dir.generic_string();
}

// Leaves the arguments, one a line, in NAME.args in the folder for the Linux
// side to run the checker with once this test has passed.
::testing::AssertionResult checkerAccepts(const std::string& folder, const std::string& name,
                                          const Arguments& arguments) {
  if (folder.empty()) {
    return ::testing::AssertionFailure()
           << "no folder for the checker's files under " << PEL32_DEFERRED_CHECKS_DIR;
  }
  std::ofstream out(folder + "/" + name + ".args", std::ios::binary | std::ios::trunc);
  for (const std::string& argument : arguments) out << argument << "\n";
  if (!out.flush()) return ::testing::AssertionFailure() << "cannot write the checker's arguments";
  return ::testing::AssertionSuccess() << "left for the deferred check";
}

#else

// The checker runs at once (support/mime_checker.h).
CheckDir::CheckDir() : temp_(std::make_unique<TempDir>()), path_(temp_->path()) {}

#endif

// A few hundred kilobytes holding every byte value: all 256 in order first,
// then a pattern that keeps cycling through them.
std::string binaryFile() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  uint32_t x = 12345;
  while (bytes.size() < 300 * 1024 + 17) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>((x >> 16) & 0xFF);
  }
  return bytes;
}

// The text of the quoted-printable message: escapes, long lines with and
// without blanks, the period rule, lines that are or begin with a period.
std::string qpText() {
  std::string text =
      "Dear Bob,\n\nthe sum = 3 + 4, caf\xE9 cr\xE8me, a\ttab.\n.\n.starts with a period\n";
  for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
  text += "end\n" + std::string(100, 'n') + "\n" + std::string(77, 's') + "\n" +
          std::string(77, 'p') + ".after the period\n" + std::string(76, 'e') + "=equals\n";
  text += "last line without a line end";
  return text;
}

std::string plainText() {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += (i % 40 == 0 ? "." : "") + std::string("plain line ") + std::to_string(i) + "\n";
  }
  return text;
}

TEST(SmtpRealServer, MessagesArriveIntactAndParseWithAnIndependentParser) {
  const MailServers& servers = mailServers();
  clearMaildir();
  Attached lib{1};
  CheckDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string binary = dir.file("binary.dat");
  const std::string empty = dir.file("empty.dat");
  const std::string f57 = dir.file("f57.dat");
  const std::string f58 = dir.file("f58.dat");
  writeFile(binary, binaryFile());
  writeFile(empty, "");
  writeFile(f57, binaryFile().substr(100, 57));
  writeFile(f58, binaryFile().substr(1000, 58));
  const std::string qpPath = dir.file("qp.txt");
  const std::string plainPath = dir.file("plain.txt");
  writeFile(qpPath, qpText());
  writeFile(plainPath, plainText());

  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  ASSERT_EQ(
      pelSmtpConnect(0, "127.0.0.1", "Ann Sender <ann@sender.test>", "Desk <desk@sender.test>"), 0)
      << "the SMTP server on port " << servers.smtpPort << " did not take the connection";
  pelIntegerParam(0, PARAM_BODY_KIND, 1);
  const std::string attachments = binary + "|all bytes.bin," + empty + "," + f57 + "," + f58;
  const std::string text = qpText();
  ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>, <bob2@rcpt.test>", "<carol@rcpt.test>",
                         "<hidden@rcpt.test>", "Figures for Q3", text.c_str(), attachments.c_str()),
            0);
  EXPECT_EQ(pelStatistics(0, 11), static_cast<int32_t>(300 * 1024 + 17 + 57 + 58));
  pelIntegerParam(0, PARAM_BODY_KIND, 0);
  const std::string fromFile = "@" + plainPath;
  ASSERT_EQ(
      pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "Plain", fromFile.c_str(), nullptr), 0);
  EXPECT_EQ(pelClose(0), 0);

  std::vector<std::string> messages = capturedMessages();
  ASSERT_EQ(messages.size(), 2u);
  writeFile(dir.file("m1.eml"), messages[0]);
  writeFile(dir.file("m2.eml"), messages[1]);

  EXPECT_TRUE(checkerAccepts(dir.path(), "m1",
                             {dir.file("m1.eml"),
                              "--text",
                              qpPath,
                              "--header",
                              "X-Mailer: Korvane Version 3.3",
                              "--header",
                              "To: Bob <bob@rcpt.test>, <bob2@rcpt.test>",
                              "--header",
                              "From: Ann Sender <ann@sender.test>",
                              "--header",
                              "Reply-To: Desk <desk@sender.test>",
                              "--header",
                              "Subject: Figures for Q3",
                              "--header",
                              "CC: <carol@rcpt.test>",
                              "--absent",
                              "Bcc",
                              "--attach",
                              "all bytes.bin=" + binary,
                              "--attach",
                              "empty.dat=" + empty,
                              "--attach",
                              "f57.dat=" + f57,
                              "--attach",
                              "f58.dat=" + f58}));
  EXPECT_EQ(messages[0].find("hidden@"), std::string::npos);

  EXPECT_TRUE(checkerAccepts(
      dir.path(), "m2",
      {dir.file("m2.eml"), "--plain", "--text", plainPath, "--header", "To: <bob@rcpt.test>",
       "--header", "Subject: Plain", "--absent", "MIME-Version"}));
}

// Three hundred recipients: one RCPT TO each, and a To header far longer than
// a line, folded between its items. The server takes the message (a cut or
// over-long line would be refused) and an independent parser reads every
// address back from the header.
TEST(SmtpRealServer, ThreeHundredRecipientsInOneFoldedToHeader) {
  const MailServers& servers = mailServers();
  clearMaildir();
  Attached lib{1};
  CheckDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string to, addresses;
  for (int i = 0; i < 300; ++i) {
    const std::string address = "recipient" + std::to_string(i) + "@rcpt.example.test";
    to +=
        (i == 0 ? "" : ", ") + std::string("Recipient ") + std::to_string(i) + " <" + address + ">";
    addresses += address + "\n";
  }
  writeFile(dir.file("addresses.txt"), addresses);
  writeFile(dir.file("text.txt"), "Hello all\n");

  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann Sender <ann@sender.test>", nullptr), 0);
  ASSERT_EQ(pelSendEmail(0, to.c_str(), nullptr, nullptr, "Many", "Hello all", nullptr), 0);
  EXPECT_EQ(pelClose(0), 0);

  std::vector<std::string> messages = capturedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(",\r\n Recipient "), std::string::npos) << "the To header is folded";
  writeFile(dir.file("m.eml"), messages[0]);
  EXPECT_TRUE(
      checkerAccepts(dir.path(), "m",
                     {dir.file("m.eml"), "--plain", "--text", dir.file("text.txt"), "--header",
                      "Subject: Many", "--addresses", "To=" + dir.file("addresses.txt")}));
}

// Modern mail mode: the text with everything a plain-text encoder can lose
// (tabs, blanks at line ends, lines that are or begin with a period, a line
// of 1000 characters, CR LF and LF, text in three scripts and emoji, no line
// break at the end).
std::string modernText() {
  return "Grüße aus Köln,\n\n\tdie Zahlen\t= 3 + 4 \nTrailing tab\t\r\n.\n.starts with a "
         "period\n" +
         std::string(1000, 'z') +
         "\n日本語のテキスト 🎉 Ελληνικά\n"
         "last line without a line end ";
}

// The files of a folder by their UTF-8 names, with their bytes (read
// through the path type, so that the names mean the same on every system).
std::map<std::string, std::string> filesIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(folder))) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().u8string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Messages sent in modern mode, read back by Python's email package: the
// Subject and every display name decoded, the text byte for byte (with its
// last line break or the lack of one), each attachment's UTF-8 name (long
// ones in sections), its ASCII stand-in for older readers, and its bytes;
// every line within 78 characters and no header read with a defect. Then
// back through the library's own modern fetching from the POP3 server that
// shares the SMTP server's mailbox: each message file is the message as
// sent, each attachment saved under its UTF-8 name with its bytes.
TEST(SmtpRealServer, ModernMessagesRoundTripThroughAnIndependentParser) {
  const MailServers& servers = mailServers();
  clearMaildir();
  Attached lib{1};
  CheckDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string binary = dir.file("binary.dat");
  const std::string small = dir.file("small.dat");
  writeFile(binary, binaryFile());
  writeFile(small, "small file\n");
  const std::string textPath = dir.file("text.txt");
  writeFile(textPath, modernText());
  const std::string filePath = dir.file("file.txt");
  writeFile(filePath, "Aus einer Datei: \xC3\xA4\xC3\xB6\xC3\xBC\t.\r\n.\r\n");
  writeFile(dir.file("to.txt"),
            "Jörg Müller\tjoerg@rcpt.test\n山田 太郎\tyamada@rcpt.test\n\tplain@rcpt.test\n");
  writeFile(dir.file("cc.txt"), "Zoë\tzoe@rcpt.test\n");
  writeFile(dir.file("from.txt"), "Łukasz Nowak\tlukasz@sender.test\n");
  writeFile(dir.file("reply.txt"), "Büro\tdesk@sender.test\n");
  const std::string subject =
      "Grüße 🎉 Quartalszahlen für das dritte Quartal und die Notizen aus der Besprechung am "
      "Montag";
  const std::string nameA = "Bericht über Q3 — endgültig.bin";
  const std::string nameB = "報告書.pdf";
  const std::string nameC =
      "Sehr langer Dateiname mit Umlauten äöü und noch mehr Text damit er über mehrere Zeilen "
      "geht.txt";
  const std::string attachments = binary + "|" + nameA + "," + small + "|" + nameB + "," + small +
                                  "|" + nameC + "," + small + "|plain name.txt";

  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Łukasz Nowak <lukasz@sender.test>",
                           "Büro <desk@sender.test>"),
            0);
  const std::string text = modernText();
  ASSERT_EQ(pelSendEmail(0,
                         "Jörg Müller <joerg@rcpt.test>, 山田 太郎 <yamada@rcpt.test>, "
                         "<plain@rcpt.test>",
                         "Zoë <zoe@rcpt.test>", "<hidden@rcpt.test>", subject.c_str(), text.c_str(),
                         attachments.c_str()),
            0);
  const std::string fromFile = "@" + filePath;
  pelIntegerParam(0, PARAM_BODY_KIND, 2);
  ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "Plain ASCII subject",
                         fromFile.c_str(), nullptr),
            0);
  pelIntegerParam(0, PARAM_BODY_KIND, 0);
  EXPECT_EQ(pelClose(0), 0);

  std::vector<std::string> messages = capturedMessages();
  ASSERT_EQ(messages.size(), 2u);
  writeFile(dir.file("m1.eml"), messages[0]);
  writeFile(dir.file("m2.eml"), messages[1]);
  const Arguments modern = {"--exact-text",     "--charset",  "utf-8", "--text-encoding",
                            "quoted-printable", "--max-line", "78",    "--strict-headers"};
  Arguments m1 = {dir.file("m1.eml"),
                  "--text",
                  textPath,
                  "--decoded",
                  "Subject: " + subject,
                  "--people",
                  "To=" + dir.file("to.txt"),
                  "--people",
                  "CC=" + dir.file("cc.txt"),
                  "--people",
                  "From=" + dir.file("from.txt"),
                  "--people",
                  "Reply-To=" + dir.file("reply.txt"),
                  "--absent",
                  "Bcc",
                  "--attach",
                  nameA + "=" + binary,
                  "--attach",
                  nameB + "=" + small,
                  "--attach",
                  nameC + "=" + small,
                  "--attach",
                  "plain name.txt=" + small,
                  // The names that go as a charset parameter go in name= as
                  // encoded words too: today's parser reads each name once,
                  // whole, from both headers, with no other defect.
                  "--encoded-name-param"};
  m1.insert(m1.end(), modern.begin(), modern.end());
  EXPECT_TRUE(checkerAccepts(dir.path(), "m1", m1));
  EXPECT_EQ(messages[0].find("hidden@"), std::string::npos);
  EXPECT_NE(messages[0].find("filename*1*="), std::string::npos) << "the long name has sections";

  Arguments m2 = {dir.file("m2.eml"), "--plain",   "--text",
                  filePath,           "--decoded", "Subject: Plain ASCII subject"};
  m2.insert(m2.end(), modern.begin(), modern.end());
  EXPECT_TRUE(checkerAccepts(dir.path(), "m2", m2));
  EXPECT_NE(messages[1].find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);

  pelIntegerParam(0, PARAM_POP3_SERVER_PORT, servers.pop3Port);
  pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 3000);
  ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers.user.c_str(), servers.password.c_str()), 0);
  ASSERT_EQ(pelGetEmailCount(0), 2);
  TempDir fetched;
  std::map<std::string, std::string> byMessage;  // message file -> its attachment folder
  for (int32_t n = 1; n <= 2; ++n) {
    const std::string folder = fetched.file(std::to_string(n));
    std::filesystem::create_directories(folder + "/att");
    ASSERT_EQ(pelGetEmailFile(0, n, "m.eml", folder.c_str(), (folder + "/att").c_str()), 0) << n;
    byMessage[readFile(folder + "/m.eml")] = folder + "/att";
  }
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_EQ(byMessage.count(messages[0]), 1u) << "the first message file is the message as sent";
  ASSERT_EQ(byMessage.count(messages[1]), 1u) << "the second message file is the message as sent";
  EXPECT_TRUE(filesIn(byMessage[messages[1]]).empty());
  std::map<std::string, std::string> saved = filesIn(byMessage[messages[0]]);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[nameA], binaryFile());
  EXPECT_EQ(saved[nameB], "small file\n");
  EXPECT_EQ(saved["plain name.txt"], "small file\n");
  // The long name is cut, as whole characters with its extension, to fit
  // the library's 128-character attachment path.
  saved.erase(nameA);
  saved.erase(nameB);
  saved.erase("plain name.txt");
  ASSERT_EQ(saved.size(), 1u);
  const std::string& cut = saved.begin()->first;
  EXPECT_EQ(nameC.compare(0, cut.size() - 4, cut, 0, cut.size() - 4), 0) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  EXPECT_EQ(saved.begin()->second, "small file\n");
}

// Attachment names longer than a file system keeps, sent in modern mode:
// each arrives whole (Python's email package reads the RFC 2231 sections
// back to the name given), and is cut only where the library's fetch makes
// it a file: whole characters, its extension kept.
TEST(SmtpRealServer, LongAttachmentNamesArriveWholeAndAreCutOnlyAsFiles) {
  const MailServers& servers = mailServers();
  clearMaildir();
  Attached lib{1};
  CheckDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string small = dir.file("small.dat");
  writeFile(small, "small file\n");
  writeFile(dir.file("text.txt"), "Two long names.\n");
  const std::string emoji = "\xF0\x9F\x93\x8E";
  // 250 characters, 259 bytes; and 300 letters.
  const std::string nameA = std::string(243, 'a') + emoji + emoji + emoji + ".txt";
  const std::string nameB = std::string(296, 'b') + ".pdf";
  const std::string attachments = small + "|" + nameA + "," + small + "|" + nameB;
  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "<ann@sender.test>", nullptr), 0);
  ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "Long names", "Two long names.\n",
                         attachments.c_str()),
            0);
  EXPECT_EQ(pelClose(0), 0);
  const std::vector<std::string> messages = capturedMessages();
  ASSERT_EQ(messages.size(), 1u);
  writeFile(dir.file("m.eml"), messages[0]);
  EXPECT_TRUE(checkerAccepts(dir.path(), "m",
                             {dir.file("m.eml"), "--text", dir.file("text.txt"), "--attach",
                              nameA + "=" + small, "--attach", nameB + "=" + small,
                              "--encoded-name-param", "--max-line", "78", "--strict-headers"}));

  pelIntegerParam(0, PARAM_POP3_SERVER_PORT, servers.pop3Port);
  ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers.user.c_str(), servers.password.c_str()), 0);
  TempDir fetched;
  const std::string folder = fetched.file("att");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(pelGetEmailFile(0, 1, "m.eml", fetched.path().c_str(), folder.c_str()), 0);
  EXPECT_EQ(pelClose(0), 0);
  const std::map<std::string, std::string> saved = filesIn(folder);
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& [name, bytes] : saved) {
    SCOPED_TRACE(name);
    const std::string& whole = name[0] == 'a' ? nameA : nameB;
    const std::string extension = whole.substr(whole.size() - 4);
    ASSERT_GT(name.size(), 4u);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), extension);
    // The rest is the name's beginning, cut between characters.
    const std::string kept = name.substr(0, name.size() - 4);
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0);
    EXPECT_TRUE(kept.size() == whole.size() - 4 || (whole[kept.size()] & 0xC0) != 0x80);
    EXPECT_EQ(bytes, "small file\n");
  }
}

}  // namespace
}  // namespace pel::test
