// The delivery targets of pelmail fetch: the mbox quoting, the Maildir flag
// letters, the local line ends, the record of what a target took, and an
// mbox appended to after what another program left.
#include "tools/pelmail/targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "support/files.h"
#include "tools/pelmail/errors.h"
#include "tools/pelmail/local_mail.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

TEST(MboxQuoted, EveryFromLineAfterAnyQuotesTakesOneMore) {
  const struct {
    const char* what;
    std::string message, quoted;
  } cases[] = {
      {"a From line", "a\nFrom b\n", "a\n>From b\n"},
      {"quoted once", ">From b\n", ">>From b\n"},
      {"quoted three times", ">>>From b\n", ">>>>From b\n"},
      {"the first line", "From b\nc\n", ">From b\nc\n"},
      {"not a From line: no blank", "From\nFrom:x\nFromage\n", "From\nFrom:x\nFromage\n"},
      {"not a From line: a blank first", " From b\n", " From b\n"},
      {"not a From line: text before the quote", "a>From b\n", "a>From b\n"},
      {"no line end at the end", "x\nFrom y", "x\n>From y\n"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pelmail::mboxQuoted(c.message), c.quoted) << c.what;
  }
}

TEST(MaildirInfo, ImapFlagsBecomeTheLettersInAsciiOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\\Seen", ":2,S"},
      {"\\Seen \\Flagged \\Answered \\Draft \\Deleted", ":2,DFRST"},
      {"\\seen \\Recent $Label", ":2,S"},
      {"\\Recent", ""},
  };
  for (const auto& [flags, info] : cases) EXPECT_EQ(pelmail::maildirInfo(flags), info) << flags;
}

TEST(LocalLineEnds, CrLfBecomesLfAndALoneCrStays) {
  EXPECT_EQ(pelmail::localLineEnds("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(pelmail::localLineEnds("a\rb\r\n\r"), "a\rb\n\r");
}

TEST(DeliveredRecord, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  const std::set<std::pair<std::string, std::string>> entries = {
      {"imap ann@host INBOX", "1700000000.17"},
      {"pop3 a\tb@host", "id%with\nodd bytes\x01\xff"},
  };
  std::set<std::pair<std::string, std::string>> back;
  ASSERT_TRUE(pelmail::DeliveredRecord::read(pelmail::DeliveredRecord::text(entries), &back));
  EXPECT_EQ(back, entries);
  for (const char* bad :
       {"", "pelmail saved messages 1\n", "pelmail delivered messages 1\na\n",
        "pelmail delivered messages 1\na\tb\tc\n", "pelmail delivered messages 1\n%G0\tb\n"}) {
    EXPECT_FALSE(pelmail::DeliveredRecord::read(bad, &back)) << bad;
  }
}

// The record survives its process, and a second one of the same target is
// refused while the first is open.
TEST(DeliveredRecord, KeepsWhatWasTakenAndLetsOneRunAtATime) {
  TempDir dir;
  {
    pelmail::DeliveredRecord record(dir.path(), ".record", 0600);
    record.add("mailbox", "uid-1");
    EXPECT_THROW(pelmail::DeliveredRecord(dir.path(), ".record", 0600), pelmail::RunError);
  }
  pelmail::DeliveredRecord again(dir.path(), ".record", 0600);
  EXPECT_TRUE(again.holds("mailbox", "uid-1"));
  EXPECT_FALSE(again.holds("mailbox", "uid-2"));
  EXPECT_FALSE(again.holds("other", "uid-1"));
}

#ifndef _WIN32
// A message begins after an empty line, whatever the earlier mail ended
// with; the lock files are gone afterwards.
TEST(AppendToMbox, StartsEachMessageAfterAnEmptyLine) {
  const struct {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"a new file", "", "From x\nm\n\n"},
      {"ended by an empty line", "From a\nb\n\n", "From a\nb\n\nFrom x\nm\n\n"},
      {"ended by a line end", "From a\nb\n", "From a\nb\n\nFrom x\nm\n\n"},
      {"ended inside a line", "From a\nb", "From a\nb\n\nFrom x\nm\n\n"},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("mbox" + std::to_string(n++));
    if (!c.before.empty()) writeFile(path, c.before);
    pelmail::appendToMbox(path, "From x\nm\n\n", 0600);
    EXPECT_EQ(readFile(path), c.after) << c.what;
    EXPECT_FALSE(fs::exists(path + ".lock")) << c.what;
  }
}
#endif

}  // namespace
}  // namespace pel::test
