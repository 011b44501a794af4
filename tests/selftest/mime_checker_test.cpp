// The MIME checker itself (tests/smtp/check_mime.py), which the real-server
// SMTP tests compare their messages with: it must see a difference, and a
// checker that did not run must never pass. It needs Python, so a Windows
// test program leaves these tests to the Linux builds.
#include "support/mime_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

#ifndef _WIN32

namespace pel::test {
namespace {

using Arguments = std::vector<std::string>;

// The checker runs to its end and prints "ok" or the test fails: a checker
// that could not be started, was killed or printed nothing never passes.
TEST(MimeChecker, ACheckerThatDidNotRunIsAFailure) {
  TempDir dir;
  writeFile(dir.file("text.txt"), "Hello\n");
  writeFile(dir.file("m.eml"), "Date: Sat, 1 Jan 2000 0:00:09 +0500\r\n\r\nHello\r\n");
  const Arguments arguments = {dir.file("m.eml"), "--plain", "--text", dir.file("text.txt")};
  ASSERT_TRUE(checkerAccepts(dir.path(), "real", arguments));
  struct Case {
    const char* interpreter;
    const char* failure;
  };
  for (const Case& c :
       {Case{"/no/such/python3", "could not be started (exit 127)"},
        Case{"/bin/true", "the checker exited 0"}, Case{"kill -9 $$; :", "ended by signal 9"}}) {
    SCOPED_TRACE(c.interpreter);
    const ::testing::AssertionResult result =
        checkerAccepts(dir.path(), "fake", arguments, c.interpreter);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.failure), std::string::npos) << result.message();
  }
}

// The address and line checks see a difference too: a To header that lost
// an address, and a line longer than the mail standards allow.
TEST(MimeChecker, TheCheckerRefusesAMissingAddressAndAnOverlongLine) {
  TempDir dir;
  writeFile(dir.file("text.txt"), std::string(999, 'x') + "\n");
  writeFile(dir.file("addresses.txt"), "a@x.test\nb@x.test\nc@x.test\n");
  writeFile(dir.file("m.eml"),
            "To: <a@x.test>,\r\n <b@x.test>\r\n"
            "Date: Sat, 1 Jan 2000 0:00:09 +0500\r\n\r\n" +
                std::string(999, 'x') + "\r\n");
  const CheckerRun run = runChecker(dir.path(), "m",
                                    {dir.file("m.eml"), "--plain", "--text", dir.file("text.txt"),
                                     "--addresses", "To=" + dir.file("addresses.txt")});
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 1) << run.failure << output;
  EXPECT_NE(output.find("header To: 2 addresses, expected 3"), std::string::npos) << output;
  EXPECT_NE(output.find("line 5 has 999 characters"), std::string::npos) << output;
}

// The checker itself must see a difference: a message whose attachment and
// text were changed on the way fails it.
TEST(MimeChecker, TheCheckerRefusesAChangedMessage) {
  TempDir dir;
  writeFile(dir.file("file.bin"), "abc");
  writeFile(dir.file("text.txt"), "Hello\n");
  const std::string message =
      "To: <a@x.test>\r\nDate: Sat, 1 Jan 2000 0:00:09 +0500\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nHullo\r\n\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"file.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
      "filename=\"file.bin\"\r\n\r\nYWJk\r\n--b--\r\n";
  writeFile(dir.file("m.eml"), message);
  const CheckerRun run =
      runChecker(dir.path(), "m",
                 {dir.file("m.eml"), "--text", dir.file("text.txt"), "--header", "To: <a@x.test>",
                  "--attach", "file.bin=" + dir.file("file.bin")});
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 1) << run.failure << output;
  EXPECT_NE(output.find("text differs"), std::string::npos) << output;
  EXPECT_NE(output.find("file.bin: 3 bytes decoded"), std::string::npos) << output;
}

// The checks of modern messages see a difference too: a subject or a
// display name that decodes to another text, a name parameter that is not
// the expected stand-in, a text that lost its last line break, a line over
// the width, and a header that the parser reads with a defect.
TEST(MimeChecker, TheCheckerRefusesWrongDecodedTextsAndNames) {
  TempDir dir;
  writeFile(dir.file("file.bin"), "abc");
  writeFile(dir.file("text.txt"), "Hello\n");
  writeFile(dir.file("to.txt"), "Jörg\tj@x.test\n");
  const std::string message =
      "X-Long: " + std::string(75, 'x') +
      "\r\nTo: =?utf-8?Q?J=C3=B6rn?= <j@x.test>\r\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
      "Date: Sat, 1 Jan 2000 0:00:09 +0500\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nHello=\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"x.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"f.bin\"; filename*=utf-8''f.bin\r\n\r\n"
      "YWJj\r\n--b--\r\n";
  writeFile(dir.file("m.eml"), message);
  const CheckerRun run = runChecker(
      dir.path(), "m",
      {dir.file("m.eml"), "--text", dir.file("text.txt"), "--exact-text", "--max-line", "78",
       "--strict-headers", "--decoded", "Subject: Grüße!", "--people", "To=" + dir.file("to.txt"),
       "--attach", "f.bin=" + dir.file("file.bin"), "--fallback", "f.bin=y.bin",
       // Expecting encoded words in name= excuses only that form's notes.
       "--encoded-name-param"});
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 1) << run.failure << output;
  for (const char* problem :
       {"decoded header Subject", "header To: [('Jörn'", "name parameter 'x.bin', expected 'y.bin'",
        "text differs", "line 1 has 83 characters", "duplicate parameter name"}) {
    EXPECT_NE(output.find(problem), std::string::npos) << problem << "\n" << output;
  }
}

}  // namespace
}  // namespace pel::test

#endif
