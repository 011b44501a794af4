// IMAP's own functions against scripted servers, byte for byte: folders,
// selecting, searching (non-ASCII text as literals), flags, copying and
// moving (MOVE, or COPY, STORE and EXPUNGE), appending a file (LITERAL+ or
// a wait for the server's "+"), and waiting for new mail (IDLE, or NOOP at
// intervals) from an application's loop that sleeps in poll on the waiting
// hooks, no step ever waiting. A refusal is the function's result, with
// the connection kept; a stall or a cut fails only its own channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/params.h"
#include "imap/imap_script.h"
#include "pel32.h"
#include "support/event_loop.h"

namespace pel::test {
namespace {

class ImapFolders : public ImapScript {};

TEST_F(ImapFolders, FoldersAndSelecting) {
  ScriptServer server(join(
      sessionSteps(),
      {ReadLine(),
       Send(answer(3,
                   "* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST () \".\" \"R&AOk-pertoire\"\r\n"
                   "* LIST () \".\" {6}\r\nA (b)\"\r\n")),
       ReadLine(), Send(answer(4)), ReadLine(), Send(answer(5)), ReadLine(),
       Send(answer(6, "* 12 EXISTS\r\n* OK [UIDVALIDITY 99] ok\r\n")), ReadLine(),
       Send(answer(7, "", "NO [NONEXISTENT] no such folder")), ReadLine(),
       Send(answer(8, "", "BAD No mailbox selected"))}));
  ASSERT_EQ(connect(server), 0);
  char text[200];
  EXPECT_EQ(pelImapFolders(0, text, sizeof text), 3);
  EXPECT_STREQ(text, "INBOX\r\nR\xC3\xA9pertoire\r\nA (b)\"\r\n");
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_RESULT), 3);
  // Marked deleted in the folder left: expunged before the next is selected.
  ASSERT_EQ(pelImapFlags(0, 5, "\\Deleted", 1), 0);
  EXPECT_EQ(pelImapSelect(0, "R\xC3\xA9pertoire"), 12);
  EXPECT_EQ(pelStatistics(0, STAT_MAILBOX_COUNT), 12);
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_UIDVALIDITY), 99);
  EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), "R\xC3\xA9pertoire");
  EXPECT_EQ(pelImapSelect(0, "Gone"), PEL_ERR_IMAP_NO_FOLDER);
  EXPECT_EQ(errorTextOf(0, PEL_ERR_IMAP_NO_FOLDER),
            "IMAP folder not found. A7 NO [NONEXISTENT] no such folder");
  EXPECT_EQ(debugText(0, DEBUG_LAST_REPLY), "A7 NO [NONEXISTENT] no such folder\r\n");
  // No folder is selected after a refused SELECT; the session goes on.
  EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), "");
  EXPECT_EQ(pelGetEmailCount(0), 0);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 2),
            "A3 LIST \"\" \"*\"\r\nA4 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\nA5 CLOSE\r\n"
            "A6 SELECT R&AOk-pertoire\r\nA7 SELECT Gone\r\nA8 NOOP\r\n");
  pelAbort(0);
}

// A folder is made with its name encoded as every folder name is; a
// refusal (the folder exists) is the result, with the server's answer in
// the error text, and the session goes on.
TEST_F(ImapFolders, CreatingAFolder) {
  ScriptServer server(join(sessionSteps(), {ReadLine(), Send(answer(3)), ReadLine(),
                                            Send(answer(4, "", "NO [ALREADYEXISTS] exists")),
                                            ReadLine(), Send(answer(5, "* 3 EXISTS\r\n"))}));
  ASSERT_EQ(connect(server), 0);
  EXPECT_EQ(pelImapCreate(0, nullptr), PEL_ERR_NULL_POINTER);
  EXPECT_EQ(pelImapCreate(0, "a\r\nA9 LOGOUT"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapCreate(0, "caf\xE9"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapCreate(0, "Archive/R\xC3\xA9ponses 2026"), 0);
  EXPECT_EQ(pelImapCreate(0, "Archive"), PEL_ERR_IMAP_ERROR);
  EXPECT_EQ(errorTextOf(0, PEL_ERR_IMAP_ERROR),
            "IMAP returned error. A4 NO [ALREADYEXISTS] exists");
  EXPECT_EQ(pelGetEmailCount(0), 3);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 2),
            "A3 CREATE \"Archive/R&AOk-ponses 2026\"\r\nA4 CREATE Archive\r\nA5 NOOP\r\n");
  pelAbort(0);

  // Driven by the application, the result is the statistic's.
  ScriptServer driven(join(sessionSteps(), {ReadLine(), Send(answer(3, "", "NO over quota"))}));
  ASSERT_EQ(connect(driven), 0);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  ASSERT_EQ(pelImapCreate(0, "Sent"), 0);
  EXPECT_EQ(driveUntilDone(0), 0);
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_RESULT), PEL_ERR_IMAP_ERROR);
  ASSERT_TRUE(driven.waitDone());
  EXPECT_EQ(driven.reads().back(), "A3 CREATE Sent\r\n");
  pelAbort(0);
}

TEST_F(ImapFolders, TheArgumentsAreCheckedBeforeAnythingIsSent) {
  ScriptServer server(join(sessionSteps(), {ExpectSilence(300)}));
  ASSERT_EQ(connect(server), 0);
  char text[200];
  EXPECT_EQ(pelImapFolders(0, nullptr, 200), PEL_ERR_BUFFER_NULL);
  EXPECT_EQ(pelImapFolders(0, text, 127), PEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(pelImapSelect(0, nullptr), PEL_ERR_NULL_POINTER);
  EXPECT_EQ(pelImapSelect(0, "caf\xE9"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapSelect(0, "a\r\nA9 LOGOUT"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapSelect(0, std::string(129, 'x').c_str()), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapSearch(0, nullptr, text, 200), PEL_ERR_NULL_POINTER);
  EXPECT_EQ(pelImapSearch(0, std::string(1001, 'x').c_str(), text, 200), PEL_ERR_PARAM_TOO_LONG);
  EXPECT_EQ(pelImapSearch(0, "ALL\r\nA9 LOGOUT", text, 200), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapSearch(0, "ALL", text, 100), PEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(pelImapFlags(0, 5, "\\Seen) (x", 1), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapFlags(0, 5, "\xC3\xA9", 1), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelImapFlags(0, 0, "\\Seen", 1), PEL_ERR_NO_SUCH_MESSAGE);
  EXPECT_EQ(pelImapCopy(0, 5, nullptr, 0), PEL_ERR_NULL_POINTER);
  EXPECT_EQ(pelImapCopy(0, 0, "Archive", 0), PEL_ERR_NO_SUCH_MESSAGE);
  EXPECT_EQ(pelImapAppend(0, "Sent", nullptr, nullptr), PEL_ERR_NO_FILE_NAME);
  EXPECT_EQ(pelImapAppend(0, "Sent", dir.file("none.eml").c_str(), nullptr),
            PEL_ERR_CANNOT_OPEN_FILE);
  EXPECT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 2), "");
  pelAbort(0);
}

// UIDs into the buffer as SEARCH or ESEARCH gives them; a text with UTF-8
// goes with CHARSET UTF-8 and its strings as literals (non-synchronizing
// with LITERAL+, else after the server's "+"), or as it is to a server that
// took UTF-8.
TEST_F(ImapFolders, Searching) {
  ScriptServer server(
      join(sessionSteps(), {ReadLine(), Send(answer(3, "* SEARCH 4 9 4294967295\r\n")), ReadLine(),
                            Send(answer(4, "* ESEARCH (TAG \"A4\") UID ALL 3:5\r\n")), ReadLine(),
                            ReadLine(), Send(answer(5, "* SEARCH\r\n")), ReadLine(),
                            Send(answer(6, "", "BAD Error in IMAP command"))}));
  ASSERT_EQ(connect(server), 0);
  char text[200];
  EXPECT_EQ(pelImapSearch(0, "UNSEEN", text, sizeof text), 3);
  EXPECT_STREQ(text, "4 9 4294967295");
  EXPECT_EQ(pelImapSearch(0, "SINCE 1-Jan-2026", text, sizeof text), 3);
  EXPECT_STREQ(text, "3 4 5");
  EXPECT_EQ(pelImapSearch(0, "SUBJECT \"caf\xC3\xA9 \\\"x\\\"\" FROM \"ann\"", text, sizeof text),
            0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(pelImapSearch(0, "NONSENSE", text, sizeof text), PEL_ERR_IMAP_ERROR);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 2),
            "A3 UID SEARCH UNSEEN\r\nA4 UID SEARCH SINCE 1-Jan-2026\r\n"
            "A5 UID SEARCH CHARSET UTF-8 SUBJECT {9+}\r\ncaf\xC3\xA9 \"x\" FROM \"ann\"\r\n"
            "A6 UID SEARCH NONSENSE\r\n");
  pelAbort(0);

  ScriptServer sync(join(sessionSteps("IMAP4rev1"), {ReadLine(), Send("+ go on\r\n"), ReadLine(),
                                                     Send(answer(3, "* SEARCH 7\r\n"))}));
  ASSERT_EQ(connect(sync), 0);
  EXPECT_EQ(pelImapSearch(0, "SUBJECT \"caf\xC3\xA9\"", text, sizeof text), 1);
  ASSERT_TRUE(sync.waitDone());
  EXPECT_EQ(readsFrom(sync, 2), "A3 UID SEARCH CHARSET UTF-8 SUBJECT {5}\r\ncaf\xC3\xA9\r\n");
  pelAbort(0);

  ScriptServer utf8({Send("* OK [CAPABILITY IMAP4rev1 ENABLE UTF8=ACCEPT] hi\r\n"), ReadLine(),
                     Send("A1 OK [CAPABILITY IMAP4rev1 ENABLE UTF8=ACCEPT] in\r\n"), ReadLine(),
                     Send("* ENABLED UTF8=ACCEPT\r\nA2 OK\r\n"), ReadLine(), Send(answer(3)),
                     ReadLine(), Send(answer(4, "* SEARCH 8\r\n"))});
  ASSERT_EQ(connect(utf8), 0);
  EXPECT_EQ(pelImapSearch(0, "SUBJECT \"caf\xC3\xA9\"", text, sizeof text), 1);
  ASSERT_TRUE(utf8.waitDone());
  EXPECT_EQ(utf8.reads().back(), "A4 UID SEARCH SUBJECT \"caf\xC3\xA9\"\r\n");
  pelAbort(0);
}

TEST_F(ImapFolders, SettingAndClearingFlags) {
  ScriptServer server(
      join(join(sessionSteps(),
                {ReadLine(), Send(answer(3)), ReadLine(), Send(answer(4)), ReadLine(),
                 Send(answer(5)), ReadLine(), Send(answer(6, "", "NO read-only")), ReadLine(),
                 Send(answer(7)), ReadLine(), Send(answer(8, "* 3 EXPUNGE\r\n"))}),
           logoutSteps(9)));
  ASSERT_EQ(connect(server), 0);
  EXPECT_EQ(pelImapFlags(0, 9, "\\Seen \\Flagged", 1), 0);
  EXPECT_EQ(pelImapFlags(0, 9, "\\Seen $Work", 0), 0);
  // UIDs above 2147483647 come as negative numbers of the same bits.
  EXPECT_EQ(pelImapFlags(0, -1, "\\Answered", 1), 0);
  EXPECT_EQ(pelImapFlags(0, 9, "\\Seen", 1), PEL_ERR_IMAP_ERROR);
  // \Deleted set through the flags is expunged as the channel closes.
  EXPECT_EQ(pelImapFlags(0, 10, "\\Flagged \\deleted", 1), 0);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 2),
            "A3 UID STORE 9 +FLAGS.SILENT (\\Seen \\Flagged)\r\n"
            "A4 UID STORE 9 -FLAGS.SILENT (\\Seen $Work)\r\n"
            "A5 UID STORE 4294967295 +FLAGS.SILENT (\\Answered)\r\n"
            "A6 UID STORE 9 +FLAGS.SILENT (\\Seen)\r\n"
            "A7 UID STORE 10 +FLAGS.SILENT (\\Flagged \\deleted)\r\nA8 CLOSE\r\nA9 LOGOUT\r\n");
}

// MOVE where the server offers it; else COPY, \Deleted and EXPUNGE (of the
// message alone with UIDPLUS). A server with UIDPLUS that copied nothing had
// no such message.
TEST_F(ImapFolders, CopyingAndMoving) {
  const struct {
    const char* name;
    std::string capabilities;
    int32_t move;
    std::vector<Step> exchange;
    std::string sent;
    int32_t result;
  } rows[] = {
      {"move",
       kCapabilities,
       1,
       {ReadLine(), Send(answer(3, "* OK [COPYUID 5 9 1] moved\r\n* 2 EXPUNGE\r\n"))},
       "A3 UID MOVE 9 \"Sent Items\"\r\n",
       0},
      {"copy",
       kCapabilities,
       0,
       {ReadLine(), Send(answer(3, "", "OK [COPYUID 5 9 1] done"))},
       "A3 UID COPY 9 \"Sent Items\"\r\n",
       0},
      {"move without MOVE",
       "IMAP4rev1 UIDPLUS",
       1,
       {ReadLine(), Send(answer(3, "", "OK [COPYUID 5 9 1] done")), ReadLine(), Send(answer(4)),
        ReadLine(), Send(answer(5, "* 2 EXPUNGE\r\n"))},
       "A3 UID COPY 9 \"Sent Items\"\r\nA4 UID STORE 9 +FLAGS.SILENT (\\Deleted)\r\n"
       "A5 UID EXPUNGE 9\r\n",
       0},
      {"move without MOVE or UIDPLUS",
       "IMAP4rev1",
       1,
       {ReadLine(), Send(answer(3)), ReadLine(), Send(answer(4)), ReadLine(),
        Send(answer(5, "* 2 EXPUNGE\r\n"))},
       "A3 UID COPY 9 \"Sent Items\"\r\nA4 UID STORE 9 +FLAGS.SILENT (\\Deleted)\r\nA5 EXPUNGE\r\n",
       0},
      {"no such UID",
       kCapabilities,
       0,
       {ReadLine(), Send(answer(3, "", "OK No messages found"))},
       "A3 UID COPY 9 \"Sent Items\"\r\n",
       PEL_ERR_NO_SUCH_MESSAGE},
      {"no such folder",
       kCapabilities,
       1,
       {ReadLine(), Send(answer(3, "", "NO [TRYCREATE] no such folder"))},
       "A3 UID MOVE 9 \"Sent Items\"\r\n",
       PEL_ERR_IMAP_ERROR},
      {"refused expunge",
       "IMAP4rev1",
       1,
       {ReadLine(), Send(answer(3)), ReadLine(), Send(answer(4)), ReadLine(),
        Send(answer(5, "", "NO not now"))},
       "A3 UID COPY 9 \"Sent Items\"\r\nA4 UID STORE 9 +FLAGS.SILENT (\\Deleted)\r\nA5 EXPUNGE\r\n",
       PEL_ERR_IMAP_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server(join(sessionSteps(row.capabilities), row.exchange));
    ASSERT_EQ(connect(server), 0);
    EXPECT_EQ(pelImapCopy(0, 9, "Sent Items", row.move), row.result);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(readsFrom(server, 2), row.sent);
    pelAbort(0);
  }
}

// The file's bytes as one literal, bare LF made CR LF: without waiting for
// the server where it offers LITERAL+, else after its "+". A refusal before
// the literal sends nothing of the file, and the session goes on.
TEST_F(ImapFolders, AppendingAFile) {
  const std::string path = dir.file("out.eml");
  writeFile(path, "Subject: x\n\nline one\r\nbare\rcr\nLAST LINE");
  const std::string onWire = "Subject: x\r\n\r\nline one\r\nbare\rcr\r\nLAST LINE";
  const std::string size = std::to_string(onWire.size());

  ScriptServer plus(
      join(sessionSteps(),
           {ReadUntil("LAST LINE"), Send(answer(3, "", "OK [APPENDUID 5 10] done")), ReadLine(),
            Send(answer(4, "", "NO [TRYCREATE] none")), ReadUntil("LAST LINE")}));
  ASSERT_EQ(connect(plus), 0);
  EXPECT_EQ(pelImapAppend(0, "Sent", path.c_str(), "\\Seen"), 0);
  EXPECT_EQ(pelImapAppend(0, "Nowhere", path.c_str(), nullptr), PEL_ERR_IMAP_ERROR);
  ASSERT_TRUE(plus.waitDone());
  EXPECT_EQ(readsFrom(plus, 2), "A3 APPEND Sent (\\Seen) {" + size + "+}\r\n" + onWire +
                                    "\r\nA4 APPEND Nowhere {" + size + "+}\r\n" + onWire + "\r\n");
  pelAbort(0);

  ScriptServer sync(join(sessionSteps("IMAP4rev1"),
                         {ReadLine(), Send("+ Ready for literal data\r\n"), ReadUntil("LAST LINE"),
                          Send(answer(3)), ReadLine(), Send(answer(4, "", "NO [TRYCREATE] none")),
                          ReadLine(), Send(answer(5, "* 4 EXISTS\r\n"))}));
  ASSERT_EQ(connect(sync), 0);
  EXPECT_EQ(pelImapAppend(0, "Sent", path.c_str(), nullptr), 0);
  EXPECT_EQ(pelImapAppend(0, "Nowhere", path.c_str(), nullptr), PEL_ERR_IMAP_ERROR);
  EXPECT_EQ(pelGetEmailCount(0), 4);
  ASSERT_TRUE(sync.waitDone());
  EXPECT_EQ(readsFrom(sync, 2), "A3 APPEND Sent {" + size + "}\r\n" + onWire +
                                    "\r\nA4 APPEND Nowhere {" + size + "}\r\nA5 NOOP\r\n");
  pelAbort(0);
}

// IDLE until the server reports a new message; or until the limit, when
// nothing comes; or, without IDLE, NOOP at the poll interval.
TEST_F(ImapFolders, WaitingForNewMail) {
  ScriptServer idle(
      join(sessionSteps(), {ReadLine(), Send("+ idling\r\n"), Wait(200), Send("* 4 EXISTS\r\n"),
                            ReadLine(), Send(answer(3)), ReadLine(), Send("+ idling\r\n"),
                            Send("* 2 EXPUNGE\r\n* 3 EXISTS\r\n"), ReadLine(), Send(answer(4)),
                            ReadLine(), Send("+ idling\r\n"), ReadLine(), Send(answer(5))}));
  ASSERT_EQ(connect(idle), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pelImapIdle(0, 5000), 4);
  EXPECT_GE(msSince(start), 150);
  EXPECT_EQ(pelStatistics(0, STAT_MAILBOX_COUNT), 4);
  // An expunge is a change too.
  EXPECT_EQ(pelImapIdle(0, 5000), 3);
  start = std::chrono::steady_clock::now();
  // Ended by its own limit: the server sends nothing more until DONE.
  EXPECT_EQ(pelImapIdle(0, 300), 3);
  EXPECT_GE(msSince(start), 280);
  ASSERT_TRUE(idle.waitDone());
  EXPECT_EQ(readsFrom(idle, 2), "A3 IDLE\r\nDONE\r\nA4 IDLE\r\nDONE\r\nA5 IDLE\r\nDONE\r\n");
  pelAbort(0);

  ScriptServer poll(
      join(sessionSteps("IMAP4rev1"), {ReadLine(), Send(answer(3)), ReadLine(), Send(answer(4)),
                                       ReadLine(), Send(answer(5, "* 5 EXISTS\r\n"))}));
  ASSERT_EQ(connect(poll), 0);
  pelIntegerParam(0, PARAM_IMAP_POLL_MS, 150);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(pelImapIdle(0, 5000), 5);
  EXPECT_GE(msSince(start), 280);
  ASSERT_TRUE(poll.waitDone());
  EXPECT_EQ(readsFrom(poll, 2), "A3 NOOP\r\nA4 NOOP\r\nA5 NOOP\r\n");
  pelAbort(0);

  ScriptServer refused(join(sessionSteps(), {ReadLine(), Send(answer(3, "", "NO not here")),
                                             ReadLine(), Send(answer(4))}));
  ASSERT_EQ(connect(refused), 0);
  EXPECT_EQ(pelImapIdle(0, 5000), PEL_ERR_IMAP_ERROR);
  EXPECT_EQ(pelGetEmailCount(0), 3);
  ASSERT_TRUE(refused.waitDone());
  pelAbort(0);
}

// An application drives two channels from one loop that sleeps in poll on
// the waiting hooks: one waits for new mail (IDLE) while the other fetches,
// appends and searches; no pelDriver call waits, the loop sleeps while only
// the wait is left, and the new message ends the wait.
TEST_F(ImapFolders, TheWaitIsDrivenBySteps) {
  const std::string path = dir.file("out.eml");
  writeFile(path, std::string(200000, 'x') + "\r\nLAST LINE");
  ScriptServer waiting(join(sessionSteps(), {ReadLine(), Send("+ idling\r\n"), Wait(1200),
                                             Send("* 4 EXISTS\r\n"), ReadLine(), Send(answer(3))}));
  ScriptServer busy(join(sessionSteps(), {ReadUntil("LAST LINE"), Send(answer(3)), ReadLine(),
                                          Send(answer(4, "* SEARCH 1 2\r\n"))}));
  pelIntegerParam(0, PARAM_IMAP, 1);
  pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, waiting.port());
  pelIntegerParam(1, PARAM_IMAP, 1);
  pelIntegerParam(1, PARAM_IMAP_SERVER_PORT, busy.port());
  char text[200];
  const LoopReport report =
      runEventLoop({{0,
                     {[] { return pelPop3Connect(0, "127.0.0.1", "alice", "secret"); },
                      [] { return pelImapIdle(0, 10000); }}},
                    {1,
                     {[] { return pelPop3Connect(1, "127.0.0.1", "alice", "secret"); },
                      [&path] { return pelImapAppend(1, "Sent", path.c_str(), nullptr); },
                      [&text] { return pelImapSearch(1, "ALL", text, sizeof text); }}}},
                   8000);
  EXPECT_EQ(report.results[0], 0);
  EXPECT_EQ(report.results[1], 0);
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_RESULT), 4);
  EXPECT_EQ(pelStatistics(1, STAT_IMAP_RESULT), 2);
  EXPECT_LT(report.endedAtMs[1], report.endedAtMs[0]);
  EXPECT_GE(report.endedAtMs[0], 1100);
  EXPECT_EQ(report.driverCallsThatWaited, 0);
  // While only the wait was left, the loop slept in the system: a loop that
  // spun would wake up at every turn.
  EXPECT_LE(report.wakeUpsWithOneLeft, 10);
  EXPECT_TRUE(waiting.waitDone());
  EXPECT_TRUE(busy.waitDone());
  pelAbort(0);
  pelAbort(1);
}

// A server that stops in the middle of a line at a stage holds only its
// own channel: the other finishes in its own time, and the stalled one
// fails once its limit has passed.
TEST_F(ImapFolders, AStallHoldsOnlyItsOwnChannel) {
  pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 1000);
  const std::string path = dir.file("out.eml");
  writeFile(path, "Subject: x\r\n\r\nLAST LINE");
  char text[200];
  const struct {
    const char* stage;
    std::vector<Step> stall;  // after the session's steps
    std::function<int32_t()> call;
  } rows[] = {
      {"the answer to LIST",
       {ReadLine(), Send("* LIST () \".\" IN"), Wait(20000)},
       [&text] { return pelImapFolders(0, text, sizeof text); }},
      {"the continuation of APPEND",
       {ReadLine(), Send("+ Rea"), Wait(20000)},
       [&path] { return pelImapAppend(0, "Sent", path.c_str(), nullptr); }},
      {"a literal",
       {ReadLine(), Send("* 1 FETCH (BODY[] {40}\r\nSubject: x\r\n"), Wait(20000)},
       [this] { return pelGetEmailFile(0, 1, "m.eml", dir.path().c_str(), dir.path().c_str()); }},
      {"the end of IDLE",
       {ReadLine(), Send("+ idling\r\n"), ReadLine(), Send("A3 O"), Wait(20000)},
       [] { return pelImapIdle(0, 100); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stage);
    ScriptServer stalled(join(sessionSteps("IMAP4rev1 IDLE"), row.stall));
    ScriptServer quick(join(sessionSteps(), {ReadLine(), Send(answer(3, "* 7 EXISTS\r\n"))}));
    pelIntegerParam(0, PARAM_IMAP, 1);
    pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, stalled.port());
    pelIntegerParam(1, PARAM_IMAP, 1);
    pelIntegerParam(1, PARAM_IMAP_SERVER_PORT, quick.port());
    const LoopReport report = runEventLoop(
        {{0, {[] { return pelPop3Connect(0, "127.0.0.1", "alice", "secret"); }, row.call}},
         {1,
          {[] { return pelPop3Connect(1, "127.0.0.1", "alice", "secret"); },
           [] { return pelGetEmailCount(1); }}}},
        8000);
    EXPECT_EQ(report.results[1], 0);
    EXPECT_EQ(pelStatistics(1, STAT_MAILBOX_COUNT), 7);
    EXPECT_EQ(report.results[0], PEL_ERR_TIMED_OUT);
    EXPECT_LT(report.endedAtMs[1], report.endedAtMs[0]);
    EXPECT_GE(report.endedAtMs[0], 950);
    EXPECT_EQ(report.driverCallsThatWaited, 0);
    pelAbort(0);
    pelAbort(1);
  }
}

}  // namespace
}  // namespace pel::test
