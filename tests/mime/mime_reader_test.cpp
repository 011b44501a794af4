// The MIME reader over messages held in memory: the
// structures today's mail programs send (related, signed, digest, enclosed
// messages, deep nesting, RFC 2231 and unquoted boundaries), exact decoding
// of base64 and quoted-printable bodies, and the safety of the names. The
// message file must always be the message as received.
#include "mime/mime_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "frame/text.h"
#include "mime/reader_record.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/memory_message.h"

namespace pel::test {
namespace {

using Files = std::map<std::string, std::string>;

class MimeReaderInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    b = blockOf(0);
    b->modernMail = 1;
    attachDir = dir.file("att");
    std::filesystem::create_directory(attachDir);
    copyText(readerOf(b).attachDir, attachDir.c_str(), kTextMax);
  }
  void TearDown() override {
    ReaderContext c = readerContext(b, rest, rest);
    abandonReading(c);
  }
  // Runs a message (LF line ends become CR LF) and returns the files saved.
  Files run(const std::string& lfText) {
    std::string text;
    for (char c : lfText) {
      if (c == '\n') text += '\r';
      text += c;
    }
    MemoryMessage message(text);
    EXPECT_GE(readMime(b, message), 0);
    EXPECT_EQ(message.written(), text);
    Files files;
    // UTF-8 names, whatever the system's code page (wide names on Windows).
    for (const auto& entry : std::filesystem::directory_iterator(attachDir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().u8string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  Attached attached{1};
  TempDir dir;
  std::string attachDir;
  ChannelBlock* b = nullptr;
  MemoryMessage rest;
};

TEST_F(MimeReaderInMemory, FindsPartsAtAnyDepthAndOfEverySubtype) {
  const Files files =
      run("From: a@example.org\n"
          "Content-Type: multipart/signed; protocol=\"application/pgp-signature\";\n"
          " boundary=sig\n"
          "\n"
          "--sig\n"
          "Content-Type: multipart/mixed; boundary*0=\"mi\"; boundary*1=\"xed\"\n"
          "\n"
          "--mixed\n"
          "Content-Type: multipart/related; boundary=\"rel\"\n"
          "\n"
          "--rel\n"
          "Content-Type: multipart/alternative; boundary=alt\n"
          "\n"
          "--alt\n"
          "Content-Type: text/plain\n"
          "\n"
          "plain text\n"
          "--alt\n"
          "Content-Type: text/html\n"
          "\n"
          "<img src=cid:1>\n"
          "--alt--\n"
          "--rel\n"
          "Content-Type: image/png; name=\"pixel.png\"\n"
          "Content-Transfer-Encoding: base64\n"
          "Content-ID: <1>\n"
          "\n"
          "iVBORw0K\n"
          "--rel--\n"
          "--mixed\n"
          "Content-Type: application/pdf\n"
          "Content-Disposition: attachment;\n"
          " filename*=utf-8''Bericht%20%C3%BCber.pdf\n"
          "\n"
          "%PDF\n"
          "--mixed--\n"
          "--sig\n"
          "Content-Type: application/pgp-signature; name=\"signature.asc\"\n"
          "\n"
          "-----BEGIN PGP SIGNATURE-----\n"
          "--sig--\n");
  EXPECT_EQ(files, (Files{{"pixel.png", "\x89PNG\r\n"},
                          {"Bericht über.pdf", "%PDF"},
                          {"signature.asc", "-----BEGIN PGP SIGNATURE-----"}}));
  EXPECT_EQ(pelStatistics(0, 22), 3);
  EXPECT_EQ(debugText(0, 29), "pixel.png,Bericht über.pdf,signature.asc");
}

TEST_F(MimeReaderInMemory, BareInlineTextIsBodyNotAPart) {
  // "Content-Disposition: inline" alone names no file: nothing is saved,
  // and the text stays in the message file.
  EXPECT_EQ(run("Content-Type: text/plain; charset=utf-8\n"
                "Content-Disposition: inline\n"
                "\n"
                "Grüße\n"),
            Files{});
}

TEST_F(MimeReaderInMemory, EnclosedMessagesAndDigests) {
  const std::string enclosed =
      "Subject: inner\n"
      "Content-Type: multipart/mixed; boundary=in\n"
      "\n"
      "--in\n"
      "Content-Disposition: attachment; filename=inner.txt\n"
      "\n"
      "inside\n"
      "--in--\n";
  std::string crlf;
  for (char c : enclosed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A forwarded message as an attachment is saved whole; its own parts stay
  // in it.
  Files files =
      run("Content-Type: multipart/mixed; boundary=out\n\n"
          "--out\n"
          "Content-Type: message/rfc822\n"
          "Content-Disposition: attachment\n\n" +
          enclosed + "--out--\n");
  EXPECT_EQ(files, (Files{{"noname.eml", crlf.substr(0, crlf.size() - 2)}}));

  // An inline one is read on: its attachment is found. So are the
  // messages of a digest, which need no type of their own.
  std::filesystem::remove(attachDir + "/noname.eml");
  files =
      run("Content-Type: multipart/digest; boundary=dig\n\n"
          "--dig\n\n" +
          enclosed + "--dig\n\nSubject: second\n\nno parts\n--dig--\n");
  EXPECT_EQ(files, (Files{{"inner.txt", "inside"}}));

  // With integer parameter 14 every non-text part is saved: the digest's
  // messages too, as .eml files.
  std::filesystem::remove(attachDir + "/inner.txt");
  readerOf(b).saveUnnamedParts = 1;
  files =
      run("Content-Type: multipart/digest; boundary=dig\n\n"
          "--dig\n\nSubject: one\n\n1\n"
          "--dig\n\nSubject: two\n\n2\n--dig--\n");
  EXPECT_EQ(files, (Files{{"noname.eml", "Subject: one\r\n\r\n1"},
                          {"noname(2).eml", "Subject: two\r\n\r\n2"}}));
}

TEST_F(MimeReaderInMemory, DecodesBodiesExactly) {
  struct Case {
    const char* encoding;
    std::string body;
    std::string expected;
  } cases[] = {
      // Soft breaks, "==", either case of hex, a lone '=' and trailing blanks.
      {"quoted-printable", "a=3D=3d b=\nc ==  \n=E4=zz=\n=\nend=\n",
       std::string("a== bc =  \r\n\xE4=zzend")},
      {"quoted-printable", "last line\n", "last line"},
      // Line ends inside base64 are skipped; padding ends the content.
      {"base64", "SGVs\nbG8=\nIGlnbm9yZWQ=\n", "Hello"},
      {"base64", "SGV*sbG8h\n", "Hello!"},
      {"7bit", "two\nlines\n", "two\r\nlines"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(++k);
    const Files files =
        run("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
            "Content-Disposition: attachment; filename=" +
            name + "\nContent-Transfer-Encoding: " + c.encoding + "\n\n" + c.body + "--b--\n");
    ASSERT_EQ(files.count(name), 1u) << c.body;
    EXPECT_EQ(files.at(name), c.expected) << c.body;
  }
}

TEST_F(MimeReaderInMemory, LongLinesArriveInPiecesAndDecodeWhole) {
  // One base64 line of 4000 characters and one quoted-printable line of
  // 3000 escapes: both are taken in pieces of 1023 bytes.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) base64 += alphabet[(v >> s) & 63];
  }
  std::string quoted;
  for (int i = 0; i < 3000; ++i) quoted += "=C3=A4";
  const Files files = run(
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Disposition: attachment; filename=bin\nContent-Transfer-Encoding: base64\n\n" +
      base64 +
      "\n--b\nContent-Disposition: attachment; filename=text\n"
      "Content-Transfer-Encoding: quoted-printable\n\n" +
      quoted + "\n--b--\n");
  EXPECT_EQ(files.at("bin"), bytes);
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "ä";
  EXPECT_EQ(files.at("text"), umlauts);
}

TEST_F(MimeReaderInMemory, NamesAreMadeSafe) {
  std::string longName;
  for (int i = 0; i < 70; ++i) longName += "ü";  // 140 bytes
  const Files files =
      run("Content-Type: multipart/mixed; boundary=b\n\n"
          "--b\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\n\nx\n"
          "--b\nContent-Disposition: attachment; filename*=utf-8''..%2F..%2Fx.txt\n\ny\n"
          "--b\nContent-Disposition: attachment; filename=\"=?utf-8?q?..?=\"\n\nz\n"
          "--b\nContent-Disposition: attachment; filename=\"x.txt\"\n\nw\n"
          "--b\nContent-Disposition: attachment; filename=\"a\x1b[1mb\"\n\nv\n"
          // 129 bytes whose 128th is the middle of a character, after a '/'.
          "--b\nContent-Disposition: attachment; filename=\"" +
          std::string(124, 'x') +
          "/üü\"\n\nt\n"
          "--b\nContent-Disposition: attachment; filename=\"" +
          longName + "\"\n\nu\n--b--\n");
  // Cut as whole characters to fit the attachment path, with room for a
  // number prefix and a "(n)".
  std::string cut;
  const size_t limit = kTextMax - attachDir.size() - 1 - 10;
  for (size_t i = 0; i < limit / 2; ++i) cut += "ü";
  EXPECT_EQ(files, (Files{{"passwd", "x"},
                          {"x.txt", "y"},
                          {"noname", "z"},
                          {"x(2).txt", "w"},
                          {"a[1mb", "v"},
                          {"ü", "t"},
                          {cut, "u"}}));
}

TEST_F(MimeReaderInMemory, BoundaryLinesFollowTheRules) {
  // Blanks after a boundary are allowed, anything else is not; an outer
  // boundary ends the inner multipart; an unquoted boundary with a
  // parameter after it stops at the ';'.
  const Files files =
      run("Content-Type: multipart/mixed; boundary=out; x=y\n\n"
          "--out \t\n"
          "Content-Type: multipart/alternative; boundary=\"in\"\n\n"
          "--in\nContent-Disposition: attachment; filename=a\n\n"
          "--inx\n--out\n"  // ends part a (and the alternative) without "--in--"
          "Content-Disposition: attachment; filename=b\n\nbody b\n"
          "--out--x\nnot a close\n--out--\n"
          "epilogue\n--out\n");
  EXPECT_EQ(files, (Files{{"a", "--inx"}, {"b", "body b\r\n--out--x\r\nnot a close"}}));
}

TEST_F(MimeReaderInMemory, HeaderFieldsAreReadWhateverPrecedesThem) {
  // An mbox "From " line, a header line of 1500 bytes (taken in two
  // pieces) and fields folded over lines: the fields after them are still
  // read.
  const Files files =
      run("From sender@example.org\n"
          "Content-Type: application/octet-stream;\n"
          "\tname=\"=?iso-8859-1?q?R=E9sum=E9?=\n"
          " =?iso-8859-1?q?.bin?=\"\n"
          "X-Long: " +
          std::string(1500, 'l') +
          "\n"
          "Content-Transfer-Encoding:\n base64\n"
          "\n"
          "AAEC\n");
  EXPECT_EQ(files, (Files{{"Résumé.bin", std::string("\0\1\2", 3)}}));
}

TEST_F(MimeReaderInMemory, SinglePartAttachmentRunsToTheEnd) {
  const Files files =
      run("Content-Type: application/octet-stream; name=one.bin\n"
          "Content-Transfer-Encoding: base64\n\nAAEC\n");
  EXPECT_EQ(files, (Files{{"one.bin", std::string("\0\1\2", 3)}}));
  // A text one keeps its last line end: no boundary follows it.
  std::filesystem::remove(attachDir + "/one.bin");
  EXPECT_EQ(run("Content-Disposition: attachment; filename=t.txt\n\nline\n"),
            (Files{{"t.txt", "line\r\n"}}));
}

}  // namespace
}  // namespace pel::test
