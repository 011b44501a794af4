// The fetch directory of pelmail: file names made from unique ids, the
// files of one message from the run's work directory to their places, the
// record of saved mail that alone says what is saved, the lock that keeps a
// second fetch out, and links planted by another user, never followed.
#include "tools/pelmail/mail_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "support/files.h"
#include "tools/pelmail/errors.h"
#include "tools/pelmail/saved_state.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;
using pelmail::uidFileName;

TEST(UidFileName, ServerIdsBecomeNamesThatMeanTheSameEverywhere) {
  const struct {
    const char* what;
    std::string uid;
    std::string name;
  } cases[] = {
      {"a usual id", "000000016553a7b2", "000000016553a7b2"},
      {"the kept punctuation", "Gm-ail_id.1+x=y@z~", "Gm-ail_id.1+x=y@z~"},
      {"path separators", "../a/b\\c", "%2E.%2Fa%2Fb%5Cc"},
      {"characters Windows refuses", "a:b*c?d\"e<f>g|h", "a%3Ab%2Ac%3Fd%22e%3Cf%3Eg%7Ch"},
      {"the escape character itself", "100%", "100%25"},
      {"a leading dot (a hidden file)", ".hidden", "%2Ehidden"},
      {"a trailing dot (dropped by Windows)", "name.", "name%2E"},
      {"blanks and controls", "a b\tc\x7f", "a%20b%09c%7F"},
      {"8-bit bytes", "caf\xc3\xa9", "caf%C3%A9"},
      {"a device name", "CON", "%43ON"},
      {"a device name in small letters with an extension", "nul.txt", "%6Eul.txt"},
      {"a numbered device", "com1", "%63om1"},
      {"not a device", "CONSOLE", "CONSOLE"},
      {"not a device either", "COM10", "COM10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uidFileName(c.uid), c.name);
  }
}

// Ids that differ give names that differ, the long ones included, and no
// name is longer than 200 bytes or cuts an escape in two.
TEST(UidFileName, DifferentIdsNeverShareANameAndLongOnesAreCut) {
  std::set<std::string> names;
  const std::string longA(300, 'a');
  const std::string ids[] = {"a",
                             "A",
                             "a%",
                             "a%25",
                             ".a",
                             "%2Ea",
                             longA,
                             longA + "b",
                             std::string(120, '/'),
                             std::string(120, '/') + "x"};
  for (const std::string& id : ids) {
    const std::string name = uidFileName(id);
    EXPECT_LE(name.size(), 200u) << id;
    EXPECT_TRUE(names.insert(name).second) << id << " gives " << name << " twice";
    for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at + 1)) {
      ASSERT_LE(at + 2, name.size() - 1) << name;
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(name[at + 1])) &&
                  std::isxdigit(static_cast<unsigned char>(name[at + 2])))
          << name;
    }
  }
  EXPECT_EQ(uidFileName(longA).size(), 200u);
  EXPECT_EQ(uidFileName(longA).substr(0, 183), std::string(183, 'a'));
  EXPECT_EQ(uidFileName(longA)[183], '~');
}

pelmail::Options optionsFor(const TempDir& dir) {
  pelmail::Options o;
  o.dir = dir.file("mail");
  o.attachDir = dir.file("attachments");
  return o;
}

const char kMailbox[] = "pop3 me@host:110";

// Every name in a directory but the lock and the record.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != ".pelmail.lock" && n != ".pelmail-saved") names.insert(n);
  }
  return names;
}

// Saves one message as a run does: the library's part written into the
// work directories, then the commit.
std::string saveMessage(pelmail::MailDir& mail, const std::string& uid, const std::string& text,
                        const std::string& attachment = "") {
  pelmail::MessageFiles files(mail, uid);
  files.prepare();
  writeFile(files.partPath(), text);
  if (!attachment.empty()) writeFile(files.attachmentDir() + "/a.bin", attachment);
  files.commit();
  return files.name();
}

// The files of one message: nothing counts as saved until the commit, a
// discard leaves nothing, a commit leaves the message file and the
// attachments and records them, and the run leaves no work directory.
TEST(MessageFiles, SavedOnlyOnceCommittedAndNothingLeftByADiscard) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  {
    pelmail::MailDir mail(o, kMailbox);
    {
      pelmail::MessageFiles files(mail, "id/1");
      EXPECT_EQ(files.finalPath(), o.dir + "/id%2F1.eml");
      EXPECT_EQ(files.finalAttachmentDir(), o.attachDir + "/id%2F1");
      files.prepare();
      // The library writes in a work directory of the run's own, under a
      // name no one can guess.
      const std::string work = fs::path(files.partPath()).parent_path().filename().string();
      EXPECT_EQ(work.rfind(".pelmail-work-", 0), 0u) << work;
      EXPECT_EQ(work.size(), 14u + 16u) << work;
      writeFile(files.partPath(), "half a mess");
      writeFile(files.attachmentDir() + "/a.bin", "half");
      files.discard();
      EXPECT_FALSE(fileExists(files.partPath()));
      EXPECT_FALSE(fs::exists(files.attachmentDir()));
      EXPECT_FALSE(mail.saved("id/1"));
    }
    EXPECT_EQ(saveMessage(mail, "without", "Subject: x\r\n\r\nbody\r\n"), "without");
    EXPECT_EQ(saveMessage(mail, "with", "Subject: y\r\n\r\nbody\r\n", "bytes"), "with");
    EXPECT_TRUE(mail.saved("without"));
    EXPECT_TRUE(mail.saved("with"));
    EXPECT_FALSE(mail.saved("id/1"));
  }
  EXPECT_EQ(readFile(o.dir + "/without.eml"), "Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(readFile(o.attachDir + "/with/a.bin"), "bytes");
  EXPECT_FALSE(fs::exists(o.attachDir + "/without"));
  EXPECT_EQ(namesIn(o.dir), (std::set<std::string>{"with.eml", "without.eml"}));
  EXPECT_EQ(namesIn(o.attachDir), (std::set<std::string>{"with"}));
  // A later run reads the record.
  pelmail::MailDir again(o, kMailbox);
  EXPECT_TRUE(again.saved("with"));
}

// Only the record says what is saved: a file it does not hold is not mail
// of this mailbox and stays as it is, the message taking another name; a
// recorded message whose file was removed is fetched again into its name,
// its old attachment directory replaced.
TEST(MessageFiles, TheRecordAloneSaysWhatIsSaved) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  fs::create_directories(o.dir);
  fs::create_directories(o.attachDir);
  writeFile(o.dir + "/planted.eml", "not from the server");
  {
    pelmail::MailDir mail(o, kMailbox);
    EXPECT_FALSE(mail.saved("planted"));
    const std::string name = saveMessage(mail, "planted", "the real one");
    EXPECT_EQ(name.rfind("planted~", 0), 0u) << name;
    EXPECT_TRUE(mail.saved("planted"));
    EXPECT_EQ(readFile(o.dir + "/planted.eml"), "not from the server");
    EXPECT_EQ(readFile(o.dir + "/" + name + ".eml"), "the real one");

    EXPECT_EQ(saveMessage(mail, "again", "first", "old attachment"), "again");
  }
  // The same ids of another mailbox are not saved, and take other names.
  {
    pelmail::MailDir other(o, "pop3 someone@else:110");
    EXPECT_FALSE(other.saved("again"));
    const std::string name = saveMessage(other, "again", "another mailbox's");
    EXPECT_NE(name, "again");
    EXPECT_EQ(readFile(o.dir + "/again.eml"), "first");
  }
  fs::remove(o.dir + "/again.eml");
  writeFile(o.attachDir + "/again/stray.bin", "from the old fetch");
  {
    pelmail::MailDir mail(o, kMailbox);
    EXPECT_FALSE(mail.saved("again"));
    EXPECT_EQ(saveMessage(mail, "again", "second", "new attachment"), "again");
  }
  EXPECT_EQ(readFile(o.dir + "/again.eml"), "second");
  EXPECT_EQ(namesIn(o.attachDir + "/again"), (std::set<std::string>{"a.bin"}));
  EXPECT_EQ(readFile(o.attachDir + "/again/a.bin"), "new attachment");
}

// Ids that differ only in case are one file where case is not told apart:
// the second takes a name of its own.
TEST(MessageFiles, IdsThatDifferOnlyInCaseGetNamesThatDifferInAnyCase) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  pelmail::MailDir mail(o, kMailbox);
  const std::string first = saveMessage(mail, "AbC-1", "one");
  const std::string second = saveMessage(mail, "aBc-1", "two");
  EXPECT_EQ(first, "AbC-1");
  EXPECT_NE(pelmail::foldedName(first), pelmail::foldedName(second)) << second;
  EXPECT_EQ(readFile(o.dir + "/" + first + ".eml"), "one");
  EXPECT_EQ(readFile(o.dir + "/" + second + ".eml"), "two");
  // Two under way at once too.
  pelmail::MessageFiles a(mail, "XyZ"), b(mail, "xYz");
  EXPECT_NE(pelmail::foldedName(a.name()), pelmail::foldedName(b.name()));
}

TEST(SavedState, TheRecordReadsBackAndRefusesWhatIsNotOne) {
  pelmail::SavedState state;
  state.record("imap me@host:143 INBOX", "17.5", {"17.5", true});
  state.record("pop3 a\tb@h:110", "id with\nbreak%", {"id%20with", false});
  pelmail::SavedState back;
  ASSERT_TRUE(back.read(state.text()));
  EXPECT_EQ(back.text(), state.text());
  const pelmail::SavedState::Saved* found = back.find("pop3 a\tb@h:110", "id with\nbreak%");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "id%20with");
  EXPECT_FALSE(found->attachments);
  EXPECT_TRUE(back.nameTaken("ID%20WITH", "other", "uid"));
  EXPECT_FALSE(back.nameTaken("id%20with", "pop3 a\tb@h:110", "id with\nbreak%"));
  for (const std::string bad :
       {"", "pelmail saved messages 2\n", "pelmail saved messages 1\na\tb\tc\n",
        "pelmail saved messages 1\na\tb\t../x\tA\n", "pelmail saved messages 1\na\tb\t.x\t-\n",
        "pelmail saved messages 1\na\t%G1\tc\t-\n"}) {
    EXPECT_FALSE(back.read(bad)) << bad;
  }
}

TEST(MailDir, ASecondRunIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  {
    pelmail::MailDir first(o, kMailbox);
    try {
      pelmail::MailDir second(o, kMailbox);
      ADD_FAILURE() << "a second lock was granted";
    } catch (const pelmail::RunError& e) {
      EXPECT_NE(e.text.find("another pelmail fetch"), std::string::npos) << e.text;
    }
  }
  EXPECT_NO_THROW(pelmail::MailDir again(o, kMailbox));
}

// The work directory and the unfinished record of a run that was killed go
// with the next run.
TEST(MailDir, AKilledRunsWorkDirectoryIsRemoved) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  fs::create_directories(o.dir + "/.pelmail-work-0123456789abcdef/x");
  writeFile(o.dir + "/.pelmail-work-0123456789abcdef/x/half.eml", "cut");
  writeFile(o.dir + "/.pelmail-saved-0123456789abcdef", "pelmail saved messages 1\n");
  { pelmail::MailDir mail(o, kMailbox); }
  EXPECT_EQ(namesIn(o.dir), std::set<std::string>{});
}

#ifndef _WIN32
// Links another user plants where fetch makes or reads its files: none is
// followed, nothing is written through one, none is taken for mail.
TEST(MailDir, PlantedLinksAreNeverFollowed) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  fs::create_directories(o.dir);
  fs::create_directories(o.attachDir);
  const std::string target = dir.file("target");
  fs::create_directories(target);
  writeFile(target + "/victim", "precious");
  fs::create_symlink(target + "/victim", o.dir + "/linked.eml");
  fs::create_directory_symlink(target, o.attachDir + "/attdir");
  {
    pelmail::MailDir mail(o, kMailbox);
    EXPECT_FALSE(mail.saved("linked"));
    const std::string a = saveMessage(mail, "linked", "mail", "bytes");
    const std::string b = saveMessage(mail, "attdir", "mail", "bytes");
    EXPECT_NE(a, "linked");
    EXPECT_NE(b, "attdir");
  }
  EXPECT_EQ(readFile(target + "/victim"), "precious");
  EXPECT_EQ(namesIn(target), (std::set<std::string>{"victim"}));
  EXPECT_TRUE(fs::is_symlink(o.dir + "/linked.eml"));

  // A lock link: refused, its target never made.
  TempDir other;
  const pelmail::Options p = optionsFor(other);
  fs::create_directories(p.dir);
  fs::create_symlink(other.file("made-by-the-lock"), p.dir + "/.pelmail.lock");
  EXPECT_THROW(pelmail::MailDir refused(p, kMailbox), pelmail::RunError);
  EXPECT_FALSE(fs::exists(other.file("made-by-the-lock")));

  // A record that is a link is no record.
  TempDir third;
  const pelmail::Options q = optionsFor(third);
  fs::create_directories(q.dir);
  pelmail::SavedState forged;
  forged.record(kMailbox, "x", {"x", false});
  writeFile(third.file("forged"), forged.text());
  writeFile(q.dir + "/x.eml", "planted");
  fs::create_symlink(third.file("forged"), q.dir + "/.pelmail-saved");
  EXPECT_THROW(pelmail::MailDir refused(q, kMailbox), pelmail::RunError);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Under a umask that would let every user read them, the files are the
// user's alone, and --mode widens them exactly.
TEST(MailDir, ModesAreTheUsersAloneUnlessWidened) {
  const mode_t before = umask(022);
  for (unsigned mode : {0600u, 0640u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    pelmail::Options o = optionsFor(dir);
    o.attachDir = dir.file("deep/attachments");
    o.mode = mode;
    const unsigned dirMode = mode == 0600u ? 0700u : 0750u;
    {
      pelmail::MailDir mail(o, kMailbox);
      saveMessage(mail, "m", "text", "bytes");
    }
    EXPECT_EQ(modeOf(o.dir), dirMode);
    EXPECT_EQ(modeOf(dir.file("deep")), dirMode);
    EXPECT_EQ(modeOf(o.attachDir), dirMode);
    EXPECT_EQ(modeOf(o.attachDir + "/m"), dirMode);
    EXPECT_EQ(modeOf(o.dir + "/m.eml"), mode);
    EXPECT_EQ(modeOf(o.attachDir + "/m/a.bin"), mode);
    EXPECT_EQ(modeOf(o.dir + "/.pelmail-saved"), mode);
    EXPECT_EQ(modeOf(o.dir + "/.pelmail.lock"), 0600u);
  }
  umask(before);
}
#endif

}  // namespace
}  // namespace pel::test
