// The fetch directory of pelmail: file names made from unique ids, the
// files of one message from its temporary name to its final one, and the
// lock that keeps a second fetch out.
#include "tools/pelmail/mail_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "support/files.h"
#include "tools/pelmail/errors.h"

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
  fs::create_directories(o.dir);
  fs::create_directories(o.attachDir);
  return o;
}

// The files of one message: nothing counts as saved until the commit, a
// discard leaves nothing, a commit leaves the message file and the
// attachments, and no empty directory.
TEST(MessageFiles, SavedOnlyOnceCommittedAndNothingLeftByADiscard) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  pelmail::MessageFiles files(o, "id/1");
  EXPECT_EQ(files.finalPath(), o.dir + "/id%2F1.eml");
  EXPECT_EQ(files.partPath(), o.dir + "/.id%2F1.eml.part");
  EXPECT_EQ(files.attachmentDir(), o.attachDir + "/id%2F1");

  files.prepare();
  EXPECT_TRUE(fileExists(files.partPath()));
  EXPECT_TRUE(fs::is_directory(files.attachmentDir()));
  EXPECT_FALSE(files.saved());
  writeFile(files.partPath(), "half a mess");
  writeFile(files.attachmentDir() + "/a.bin", "half");
  files.discard();
  EXPECT_TRUE(fs::is_empty(o.dir));
  EXPECT_TRUE(fs::is_empty(o.attachDir));

  for (bool withAttachment : {false, true}) {
    SCOPED_TRACE(withAttachment ? "with an attachment" : "without");
    pelmail::MessageFiles message(o, withAttachment ? "with" : "without");
    message.prepare();
    writeFile(message.partPath(), "Subject: x\r\n\r\nbody\r\n");
    if (withAttachment) writeFile(message.attachmentDir() + "/a.bin", "bytes");
    message.commit();
    EXPECT_TRUE(message.saved());
    EXPECT_EQ(readFile(message.finalPath()), "Subject: x\r\n\r\nbody\r\n");
    EXPECT_FALSE(fileExists(message.partPath()));
    EXPECT_EQ(fs::exists(message.attachmentDir()), withAttachment);
  }
}

// What a killed run left (the temporary file and a part of the attachments)
// is removed before the message is fetched again; a directory of the
// user's with files in it is never touched.
TEST(MessageFiles, LeftoversOfAKilledRunGoButTheUsersFilesStay) {
  TempDir dir;
  const pelmail::Options o = optionsFor(dir);
  pelmail::MessageFiles files(o, "uid7");
  fs::create_directories(files.attachmentDir());
  writeFile(files.partPath(), "cut sho");
  writeFile(files.attachmentDir() + "/partial.bin", "cut");
  files.prepare();
  EXPECT_EQ(readFile(files.partPath()), "");
  EXPECT_TRUE(fs::is_empty(files.attachmentDir()));
  files.discard();

  fs::create_directories(files.attachmentDir());
  writeFile(files.attachmentDir() + "/mine.txt", "the user's");
  EXPECT_THROW(files.prepare(), pelmail::RunError);
  EXPECT_EQ(readFile(files.attachmentDir() + "/mine.txt"), "the user's");
  EXPECT_FALSE(fileExists(files.partPath()));
}

TEST(DirectoryLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  {
    pelmail::DirectoryLock first(dir.path());
    try {
      pelmail::DirectoryLock second(dir.path());
      ADD_FAILURE() << "a second lock was granted";
    } catch (const pelmail::RunError& e) {
      EXPECT_NE(e.text.find("another pelmail fetch"), std::string::npos) << e.text;
    }
  }
  EXPECT_NO_THROW(pelmail::DirectoryLock again(dir.path()));
}

}  // namespace
}  // namespace pel::test
