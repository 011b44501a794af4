// The designed reader over messages held in memory: unfolding of header lines, the
// rules of parameter values and of boundary lines, and header lines folded
// at every point, with no server. The output is the message file's text and
// the files saved in a real attachment directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frame/text.h"
#include "mime/designed_reader.h"
#include "mime/reader_record.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/memory_message.h"

namespace pel::test {
namespace {

class DesignedReaderInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    b = blockOf(0);
    attachDir = dir.file("att");
    std::filesystem::create_directory(attachDir);
    copyText(readerOf(b).attachDir, attachDir.c_str(), kTextMax);
  }
  void TearDown() override {
    ReaderContext c = readerContext(b, rest, rest);
    abandonReading(c);
  }
  // Runs a message through the designed reader; returns the message file's
  // text.
  std::string run(const std::string& text) {
    MemoryMessage message(text);
    EXPECT_GE(readDesigned(b, message), 0);
    EXPECT_EQ(message.rest(), "");
    return message.written();
  }
  // The files of the attachment directory with their contents.
  std::map<std::string, std::string> saved() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(attachDir)) {
      files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
  }
  void clearSaved() {
    for (const auto& entry : std::filesystem::directory_iterator(attachDir)) {
      std::filesystem::remove(entry.path());
    }
  }
  std::string note(const std::string& name) {
    return "[Attachment saved to \"" + reportedPath(attachDir, name) + "\"]\r\n";
  }

  Attached attached{1};
  TempDir dir;
  std::string attachDir;
  ChannelBlock* b = nullptr;
  MemoryMessage rest;
};

// boundary= takes a bare value up to the CR and refuses an empty one; a
// nested boundary must be quoted; name= takes its first character whatever
// it is and runs to a later CR.
TEST(ParameterValues, OneRoutineWithEachCallersRule) {
  struct Row {
    const char* text;
    const char* name;
    BareValue bare;
    const char* value;  // null: none
  };
  const Row rows[] = {
      {"; boundary=\"abc\"; x=1\r\n", "Boundary=", BareValue::NotEmpty, "abc"},
      {"; BOUNDARY=abc; x=1\r\n", "Boundary=", BareValue::NotEmpty, "abc; x=1"},
      {"; boundary=\r\n", "Boundary=", BareValue::NotEmpty, nullptr},
      {"; boundary=", "Boundary=", BareValue::NotEmpty, nullptr},
      {"; boundary=abc", "Boundary=", BareValue::NotEmpty, nullptr},
      {"; boundary=\"\"\r\n", "Boundary=", BareValue::NotEmpty, nullptr},
      {"; boundary=\"\"x\"\r\n", "Boundary=", BareValue::NotEmpty, "\"x"},
      {"; boundary=\"abc\r\n", "Boundary=", BareValue::NotEmpty, nullptr},
      {"; boundary=abc; x=\"1\"\r\n", "Boundary=", BareValue::NotEmpty, "1"},
      {"; boundary=\"abc\"\r\n", "Boundary=", BareValue::Refused, "abc"},
      {"; boundary=abc\r\n", "Boundary=", BareValue::Refused, nullptr},
      {"; name=\"a b.txt\"\r\n", "name=", BareValue::AnyFirstChar, "a b.txt"},
      {"; filename=a.txt; size=3\r\n", "name=", BareValue::AnyFirstChar, "a.txt; size=3"},
      {"; name=\r\n", "name=", BareValue::AnyFirstChar, nullptr},
      {"; name=\rx\r\n", "name=", BareValue::AnyFirstChar, "\rx"},
      {"; name=x", "name=", BareValue::AnyFirstChar, nullptr},
      {"; name", "name=", BareValue::AnyFirstChar, nullptr},
      // The search leaves out the pattern's last character.
      {"; name:\"a.txt\"\r\n", "name=", BareValue::AnyFirstChar, "a.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<char> text(row.text, row.text + strlen(row.text) + 1);
    char* end = nullptr;
    char* value = parameterValue(text.data(), row.name, row.bare, &end);
    if (row.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(value, end), row.value);
    }
  }
}

TEST_F(DesignedReaderInMemory, FoldedHeaderLines) {
  struct Row {
    const char* what;
    std::string message;
    const char* boundary;  // the main boundary recorded, "" for none
    std::string written;
  };
  const std::string part =
      "--abc\r\nContent-Type: text/plain; name=\"a.txt\"\r\n\r\nhello\r\n--abc--\r\n";
  const std::vector<Row> rows = {
      {"parameters folded after ';' are unfolded twice",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n charset=x;\r\n"
       " boundary=\"abc\"\r\nSubject: hi\r\n\r\npreamble\r\n" +
           part,
       "--abc", "MIME-Version: 1.0\r\n\r\n" + note("a.txt")},
      {"a third continuation is taken too late for the boundary",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n a=1;\r\n b=2;\r\n"
       " boundary=\"abc\"\r\nSubject: hi\r\n\r\npreamble\r\n",
       "", "MIME-Version: 1.0\r\nSubject: hi\r\n\r\npreamble\r\n"},
      {"before MIME-Version a line without ';' is not unfolded",
       "From: x\r\nContent-Type: multipart/mixed\r\n boundary=\"abc\"\r\n\r\nbody\r\n", "",
       "From: x\r\nContent-Type: multipart/mixed\r\n boundary=\"abc\"\r\n\r\nbody\r\n"},
      {"a ';' before the blank line takes the blank line and the next one",
       "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\r\nSubject: x\r\nbody\r\n", "",
       "MIME-Version: 1.0\r\n"},
      {"an encoded subject continued after '='",
       "Subject: =?iso-8859-1?q?Caf=E9?=\r\n =?iso-8859-1?q?_cr=E8me?=\r\nTo: a\r\n\r\nx\r\n", "",
       "Subject: Caf\xE9_cr\xE8me\r\nTo: a\r\n\r\nx\r\n"},
      {"an encoded subject not continued", "Subject: =?iso-8859-1?q?Caf=E9?=\r\nTo: a\r\n\r\nx\r\n",
       "", "Subject: Caf\xE9\r\nTo: a\r\n\r\nx\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    readerOf(b).designed.mimeBoundary[0] = 0;
    EXPECT_EQ(run(row.message), row.written);
    EXPECT_STREQ(readerOf(b).designed.mimeBoundary, row.boundary);
  }
}

// The main Content-Type line folded at every point after its colon: it is
// unfolded, and its boundary recorded, exactly when the first piece ends
// with ';' once its trailing blanks are gone.
TEST_F(DesignedReaderInMemory, BoundaryHeaderFoldedAtEveryPoint) {
  const std::string header = "Content-Type: multipart/mixed; boundary=\"abc\"";
  const std::string body = "\r\n\r\n--abc\r\n\r\ntext\r\n";
  for (size_t k = 14; k < header.size(); ++k) {
    const std::string first = header.substr(0, k);
    SCOPED_TRACE(first);
    const bool unfolded = first.substr(0, first.find_last_not_of(' ') + 1).back() == ';';
    readerOf(b).designed.mimeBoundary[0] = 0;
    const std::string written =
        run("MIME-Version: 1.0\r\n" + first + "\r\n " + header.substr(k) + body);
    if (unfolded) {
      EXPECT_STREQ(readerOf(b).designed.mimeBoundary, "--abc");
      EXPECT_EQ(written, "MIME-Version: 1.0\r\n\r\ntext\r\n");
    } else {
      EXPECT_STREQ(readerOf(b).designed.mimeBoundary, "");
      EXPECT_EQ(written, "MIME-Version: 1.0\r\n" + body.substr(2));
    }
  }
}

// A part's file name folded at every point after the header's colon: the
// next line is joined when the first piece ends with ';', or when the next
// line begins with one blank and then no second one; the name is found
// either way and the file saved under it.
TEST_F(DesignedReaderInMemory, FileNameHeaderFoldedAtEveryPoint) {
  const std::string header = "Content-Disposition: attachment; filename=\"a.txt\"";
  for (size_t k = 21; k < header.size(); ++k) {
    SCOPED_TRACE(header.substr(0, k));
    clearSaved();
    const std::string written =
        run("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\n"
            "--abc\r\n" +
            header.substr(0, k) + "\r\n " + header.substr(k) + "\r\n\r\nhello\r\n--abc--\r\n");
    EXPECT_EQ(written, "MIME-Version: 1.0\r\n\r\n" + note("a.txt"));
    EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"a.txt", "hello"}}));
  }
  // Two blanks at the start of the next line, and no ';' before it: no join,
  // and the name stays on the line that is not a header of the part.
  clearSaved();
  const std::string written =
      run("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\n"
          "--abc\r\nContent-Disposition: attachment\r\n  filename=\"a.txt\"\r\n\r\nhello\r\n");
  EXPECT_EQ(written, "MIME-Version: 1.0\r\n\r\nhello\r\n");
  EXPECT_TRUE(saved().empty());
}

// A body line longer than a received line arrives in pieces; the pieces are
// saved back to back, so the part keeps the line whole.
TEST_F(DesignedReaderInMemory, LongBodyLineArrivesInPiecesAndIsSavedWhole) {
  std::string longLine;
  for (int i = 0; i < 3000; ++i) longLine += static_cast<char>('a' + i % 26);
  run("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\n"
      "--abc\r\nContent-Type: text/plain; name=\"long.txt\"\r\n\r\n" +
      longLine + "\r\nend\r\n--abc--\r\n");
  EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"long.txt", longLine + "\r\nend"}}));
}

// A base64 body written on one line longer than a received line arrives in
// pieces that cut groups of four characters: the saved bytes are still the
// part's content. The second row cuts the line between its CR and LF, the
// third ends in padding that comes as a piece of its own.
TEST_F(DesignedReaderInMemory, LongBase64LineInPiecesDecodesWhole) {
  struct Row {
    size_t bytes;
    bool padded;
  };
  auto name = [](size_t bytes) { return "data" + std::to_string(bytes) + ".bin"; };
  for (const Row& row : {Row{3000, true}, Row{766, false}, Row{767, true}}) {
    SCOPED_TRACE(row.bytes);
    std::string content(row.bytes, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 7);
    std::string encoded((row.bytes / 57 + 1) * 78, 0);
    encoded.resize(static_cast<size_t>(
        pelEncodeBuffer(content.data(), &encoded[0], static_cast<int32_t>(content.size()))));
    std::string line;  // the encoded text on one line, without its line ends
    for (char c : encoded) {
      if (c != '\r' && c != '\n') line += c;
    }
    if (!row.padded) line.erase(line.find_last_not_of('=') + 1);
    run("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\n"
        "--abc\r\nContent-Type: application/octet-stream; name=\"" +
        name(row.bytes) + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + line +
        "\r\n--abc--\r\n");
    EXPECT_EQ(saved()[name(row.bytes)], content);
  }
}

TEST_F(DesignedReaderInMemory, BoundaryRules) {
  struct Row {
    const char* what;
    int32_t saveUnnamed;
    std::string parts;  // after a header with boundary "abc" and its blank line
    std::string written;
    std::map<std::string, std::string> files;
  };
  const std::string head =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\n";
  const std::vector<Row> rows = {
      {"boundary lines match ignoring case and by their beginning",
       0,
       "--ABC\r\nContent-Type: text/plain; name=\"a.txt\"\r\n\r\none\r\n--abcdef\r\n"
       "Content-Type: text/plain; name=\"b.txt\"\r\n\r\ntwo\r\n--Abc--\r\n",
       "\r\n" + note("a.txt") + note("b.txt"),
       {{"a.txt", "one"}, {"b.txt", "two"}}},
      {"lines after the closing delimiter are a part header up to a blank line",
       0,
       "--abc\r\n\r\ntext\r\n--abc--\r\nepilogue\r\n\r\nafter\r\n",
       "\r\ntext\r\nafter\r\n",
       {}},
      {"a quoted nested boundary is followed",
       0,
       "--abc\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n"
       "Content-Type: text/plain; name=\"n.txt\"\r\n\r\nnested\r\n--in--\r\n--abc--\r\n",
       "\r\n" + note("n.txt"),
       {{"n.txt", "nested"}}},
      {"a bare nested boundary is not followed",
       0,
       "--abc\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n"
       "Content-Type: text/plain\r\n\r\nnested\r\n--abc--\r\n",
       "\r\n--in\r\nContent-Type: text/plain\r\n\r\nnested\r\n",
       {}},
      {"unnamed base64 parts are saved on request as incoming.mai",
       1,
       "--abc\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--abc--\r\n",
       "\r\n" + note("incoming.mai"),
       {{"incoming.mai", "ABC"}}},
      {"and otherwise written as they came",
       0,
       "--abc\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--abc--\r\n",
       "\r\nQUJD\r\n",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    clearSaved();
    readerOf(b).designed.altBoundaryLength = 0;
    readerOf(b).saveUnnamedParts = row.saveUnnamed;
    EXPECT_EQ(run(head + row.parts), "MIME-Version: 1.0\r\n" + row.written);
    EXPECT_EQ(saved(), row.files);
  }
}

}  // namespace
}  // namespace pel::test
