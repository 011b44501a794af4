// pelImapFolders gives one name a line: a name holding a control character
// (a line break sent in a literal, a tab or DEL, or a line break
// encoded in modified UTF-7) is left out of the list and of its count, so
// the count always says how many lines the list has and no name reads as
// two.
#include <gtest/gtest.h>

#include <string>

#include "imap_script.h"

namespace pel::test {
namespace {

using FolderNames = ImapScript;

TEST_F(FolderNames, NamesWithControlCharactersAreLeftOut) {
  const std::string lists =
      "* LIST () \".\" INBOX\r\n"
      "* LIST () \".\" {9}\r\nEvil\r\nBox\r\n"
      "* LIST () \".\" {7}\r\nTab\tBox\r\n"
      "* LIST () \".\" {7}\r\nDel\x7f"
      "Box\r\n"
      "* LIST () \".\" \"Enc&AA0ACg-Box\"\r\n"
      "* LIST () \".\" Sent\r\n";
  ScriptServer server(join(sessionSteps(), {ReadLine(), Send(answer(3, std::string(lists)))}));
  ASSERT_EQ(connect(server), 0);
  char text[400];
  EXPECT_EQ(pelImapFolders(0, text, sizeof text), 2);
  EXPECT_EQ(std::string(text), "INBOX\r\nSent\r\n");
  ASSERT_TRUE(server.waitDone());
  pelAbort(0);
}

}  // namespace
}  // namespace pel::test
