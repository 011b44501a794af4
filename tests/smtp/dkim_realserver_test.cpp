// Signed messages against the real SMTP server: every shape of message, with
// an RSA key, an Ed25519 key and both, in both canonicalizations, sent to
// aiosmtpd and verified from what it stored by two verifiers of their own
// (tests/smtp/dkim_verify.py with Python's dkim package, tests/smtp/
// dkim_verify.pl with Perl's Mail::DKIM, which reads rsa-sha256 alone). A
// byte changed in a header or in the body after signing fails both. The
// keys are made at the start with openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/platform/platform.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

const std::string kDomain = "sender.test";

class DkimRealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    const std::string commands =
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + rsa() +
        "' 2>/dev/null && openssl genpkey -algorithm ED25519 -out '" + ed() +
        "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + ec() +
        "' && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out '" + small() +
        "' 2>/dev/null";
    ASSERT_EQ(std::system(commands.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static std::string rsa() { return keys_->file("rsa.pem"); }
  static std::string ed() { return keys_->file("ed.pem"); }
  static std::string ec() { return keys_->file("ec.pem"); }
  static std::string small() { return keys_->file("small.pem"); }

  // Runs a verifier over the messages; true when each signature came out
  // as `expect` says.
  // Debian's interpreters, which have the verifiers' packages.
  static bool verify(const std::string& script, const std::string& keyList, const char* expect,
                     const std::vector<std::string>& messages) {
    const bool python = script.substr(script.size() - 3) == ".py";
    std::string command = std::string(python ? "/usr/bin/python3 '" : "/usr/bin/perl '") +
                          PEL32_SOURCE_DIR + "/tests/smtp/" + script + "' " + kDomain + " '" +
                          keyList + "' " + expect;
    for (const std::string& m : messages) command += " '" + m + "'";
    return std::system(command.c_str()) == 0;
  }

  static TempDir* keys_;
};

TempDir* DkimRealServer::keys_ = nullptr;

enum class Keys { Rsa, Ed25519, Both };

// One message shape: the settings and the call that send it.
struct Shape {
  const char* name;
  bool modern;
  bool ready;
  std::string html, images, subject, text, attachments;
};

TEST_F(DkimRealServer, EveryShapeVerifiesInBothVerifiersAndAChangedByteFails) {
  const MailServers& servers = mailServers();
  TempDir dir;
  Attached lib{1};
  // Attachments of 0 bytes, of a partial base64 line and of 5 MiB.
  writeFile(dir.file("empty.bin"), "");
  std::string some;
  for (int i = 0; i < 200; ++i) some += static_cast<char>((i * 37) % 256);
  writeFile(dir.file("some.bin"), some);
  std::string large(5 * 1024 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 7) % 256);
  writeFile(dir.file("large.bin"), large);
  writeFile(dir.file("page.html"),
            "<html><body><p>Hello</p><img src=\"cid:logo@x\"></body></html>\r\n");
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 300; ++i) png += static_cast<char>(i % 256);
  writeFile(dir.file("logo.png"), png);
  const std::string dotted =
      ".starts with a dot\r\n..two dots\r\n.\r\nspaces  inside\tand at the end  \r\n\r\n\r\n";
  const std::string ready =
      "From: Ann <ann@sender.test>\r\nTo: Bob <bob@rcpt.test>,\r\n  Carl <carl@rcpt.test>\r\n"
      "Subject: a ready\r\n\tmessage, folded\r\nBcc: <hidden@rcpt.test>\r\n"
      "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\nMessage-ID: <r1@sender.test>\r\n"
      "X-Other:  kept\r\n\r\nbody line\r\n.dot line\r\n  indented  \r\n\r\n\r\n\r\n";
  const std::vector<Shape> shapes = {
      {"text", false, false, "", "", "Plain", "Hello\r\nthere\r\n", ""},
      {"html with alternative", true, false, dir.file("page.html"), "", "Page", "Hello\r\n", ""},
      {"inline image", true, false, dir.file("page.html"), dir.file("logo.png") + "|logo@x",
       "Picture", "See it\r\n", ""},
      {"attachments 0 B to 5 MiB", false, false, "", "", "Files", "Three files\r\n",
       dir.file("empty.bin") + "," + dir.file("some.bin") + "," + dir.file("large.bin")},
      {"UTF-8 headers", true, false, "", "",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       ""},
      {"ready message with folded headers and trailing blank lines", false, true, "", "", "", ready,
       ""},
      {"lines starting with dots", false, false, "", "", "Dots", dotted, ""},
  };

  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  ASSERT_EQ(pelStringParam(0, STRPARAM_DKIM_DOMAIN, kDomain.c_str()),
            static_cast<int32_t>(kDomain.size()));
  struct Row {
    Keys keys;
    bool simple;
    std::string file;
  };
  std::vector<Row> rows;
  for (Keys keys : {Keys::Rsa, Keys::Ed25519, Keys::Both}) {
    for (bool simple : {false, true}) {
      ASSERT_EQ(pelStringParam(0, STRPARAM_DKIM_KEY, ""), 0);
      if (keys != Keys::Ed25519) {
        pelStringParam(0, STRPARAM_DKIM_SELECTOR, "rsa2026");
        ASSERT_EQ(pelStringParam(0, STRPARAM_DKIM_KEY, rsa().c_str()), 1);
      }
      if (keys != Keys::Rsa) {
        pelStringParam(0, STRPARAM_DKIM_SELECTOR, "ed2026");
        ASSERT_EQ(pelStringParam(0, STRPARAM_DKIM_KEY, ed().c_str()), keys == Keys::Both ? 2 : 1);
      }
      pelIntegerParam(0, PARAM_DKIM_CANON, simple ? 1 : 0);
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(shape.name) + (simple ? ", simple" : ", relaxed"));
        clearMaildir();
        pelIntegerParam(0, PARAM_MODERN_MAIL, shape.modern ? 1 : 0);
        pelIntegerParam(0, PARAM_READY_MESSAGE, shape.ready ? 1 : 0);
        ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann <ann@sender.test>", nullptr), 0);
        pelStringParam(0, STRPARAM_HTML_FILE, shape.html.c_str());
        pelStringParam(0, STRPARAM_INLINE_IMAGES, shape.images.c_str());
        ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, nullptr, shape.subject.c_str(),
                               shape.text.c_str(), shape.attachments.c_str()),
                  0);
        EXPECT_EQ(pelStatistics(0, STAT_DKIM_SIGNATURES), keys == Keys::Both ? 2 : 1);
        EXPECT_EQ(pelClose(0), 0);
        const std::vector<std::string> stored = capturedMessages();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].find("hidden@"), std::string::npos);
        const std::string file = dir.file("m" + std::to_string(rows.size()) + ".eml");
        writeFile(file, stored[0]);
        rows.push_back({keys, simple, file});
      }
    }
  }
  pelIntegerParam(0, PARAM_READY_MESSAGE, 0);

  const std::string bothKeys = "rsa2026=" + rsa() + ",ed2026=" + ed();
  std::vector<std::string> all, withRsa;
  for (const Row& row : rows) {
    all.push_back(row.file);
    if (row.keys != Keys::Ed25519) withRsa.push_back(row.file);
  }
  EXPECT_TRUE(verify("dkim_verify.py", bothKeys, "pass", all));
  EXPECT_TRUE(verify("dkim_verify.pl", "rsa2026=" + rsa(), "pass", withRsa));

  // One byte changed after signing: in the Subject, and in the body's
  // last line; each fails in both verifiers.
  std::vector<std::string> altered, alteredRsa;
  for (const Row& row : rows) {
    const std::string message = readFile(row.file);
    const size_t subject = message.find("\r\nSubject: ");
    ASSERT_NE(subject, std::string::npos);
    std::string header = message;
    header[subject + 11] ^= 0x01;
    std::string body = message;
    const size_t last = body.rfind("e");
    ASSERT_GT(last, body.find("\r\n\r\n"));
    body[last] = 'E';
    for (const std::string& changed : {header, body}) {
      const std::string file = dir.file("altered" + std::to_string(altered.size()) + ".eml");
      writeFile(file, changed);
      altered.push_back(file);
      if (row.keys != Keys::Ed25519) alteredRsa.push_back(file);
    }
  }
  EXPECT_TRUE(verify("dkim_verify.py", bothKeys, "fail", altered));
  EXPECT_TRUE(verify("dkim_verify.pl", "rsa2026=" + rsa(), "fail", alteredRsa));
}

}  // namespace
}  // namespace pel::test
