// IMAP against a real server (Dovecot, started by the tests as its POP3
// server is, on the same Maildir and account; the test's own IMAP client
// prepares folders and checks what the server holds): every mailbox
// function and every IMAP function plain, with STARTTLS and with TLS, with
// the password and with an OAuth token; a message with attachments fetched
// as POP3 fetches it; a folder with a name beyond ASCII; the wait for new
// mail woken by a message delivered while it waits, from a loop asleep in
// poll; and a message of 100 MiB sent and fetched as one literal each way
// at the memory a 1 MiB one takes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixture_messages.h"
#include "imap/imap_peer.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/cpu_time.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

// A folder whose name is not ASCII, in UTF-8 and as the server names it.
const char kFolder[] = "R\xC3\xA9pertoire";
const char kFolderOnServer[] = "\"R&AOk-pertoire\"";

struct Mode {
  const char* name;
  int32_t security;  // 0 plain, 1 STARTTLS, 2 TLS
  bool token;        // XOAUTH2 with the token instead of LOGIN with the password
};

const Mode kModes[] = {
    {"plain, password", 0, false}, {"STARTTLS, password", 1, false}, {"TLS, password", 2, false},
    {"plain, token", 0, true},     {"STARTTLS, token", 1, true},     {"TLS, token", 2, true},
};

// The largest the process has been in memory, in bytes.
long long peakMemory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long long>(counters.PeakWorkingSetSize);
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
#endif
}

// Line `n` of a large message's text: its number, then digits to 1000
// characters, CR LF.
std::string bigLine(long n) {
  std::string line = std::to_string(n) + ":";
  while (line.size() < 1000) line += static_cast<char>('0' + (line.size() + n) % 10);
  return line + "\r\n";
}

// Writes a message of about `bytes` bytes a line at a time, never held
// whole, and gives its length.
long long writeBigMessage(const std::string& path, long long bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string text = "Subject: big\r\nMIME-Version: 1.0\r\n\r\n";
  long long length = 0;
  for (long n = 0; length < bytes; ++n) {
    text += bigLine(n);
    if (text.size() >= 64 * 1024) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      length += static_cast<long long>(text.size());
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  length += static_cast<long long>(text.size());
  return length;
}

// Whether two files hold the same bytes, read a block at a time.
bool sameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(64 * 1024);
  std::vector<char> by(64 * 1024);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) return false;
    if (x.gcount() == 0) return true;
  }
}

class ImapRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = &mailServers();
    clearMaildir();
    ImapPeer peer;
    peer.removeFolders();
    attachDir = dir.file("att");
    fs::create_directory(attachDir);
    ASSERT_EQ(pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 10000), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 10000), 1);
  }
  int32_t connect(int32_t chan, const Mode& mode, const char* token = nullptr) {
    pelIntegerParam(chan, PARAM_IMAP, 1);
    pelIntegerParam(chan, PARAM_SECURITY, mode.security);
    // The plain port's logins go in the clear by the test's leave.
    pelIntegerParam(chan, PARAM_ALLOW_PLAIN_LOGIN, mode.security == 0 ? 1 : 0);
    pelIntegerParam(chan, PARAM_IMAP_SERVER_PORT,
                    mode.security == 2 ? servers->imapsPort : servers->imapPort);
    pelStringParam(chan, STRPARAM_CA_FILE, servers->caFile.c_str());
    pelStringParam(chan, STRPARAM_OAUTH_TOKEN,
                   token != nullptr ? token
                   : mode.token     ? servers->oauthToken.c_str()
                                    : "");
    return pelPop3Connect(chan, "127.0.0.1", servers->user.c_str(),
                          mode.token ? "" : servers->password.c_str());
  }
  int32_t connect(int32_t chan) { return connect(chan, kModes[0]); }
  int32_t fetch(int32_t chan, int32_t message, const std::string& name) {
    return pelGetEmailFile(chan, message, name.c_str(), dir.path().c_str(), attachDir.c_str());
  }
  std::string saved(const std::string& name) { return readFile(attachDir + "/" + name); }
  void clearSaved() {
    for (const auto& entry : fs::directory_iterator(attachDir)) fs::remove(entry.path());
  }
  std::string search(int32_t chan, const char* criteria, int32_t expected) {
    char text[400];
    EXPECT_EQ(pelImapSearch(chan, criteria, text, sizeof text), expected) << criteria;
    return text;
  }

  const MailServers* servers = nullptr;
  Attached attached{2};
  TempDir dir;
  std::string attachDir;
};

// Every function in every mode: the mailbox functions on INBOX, then the
// folders (one of them named beyond ASCII), search, flags, append, copy,
// move, select, the wait, and the deletion at the close, each checked on
// the server by the test's own client.
TEST_F(ImapRealServer, EveryFunctionInEveryMode) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    clearMaildir();
    clearSaved();
    {
      ImapPeer peer;
      peer.removeFolders();
      peer.command("CREATE Archive");
      peer.command(std::string("CREATE ") + kFolderOnServer);
    }
    putMessage("1.mixed", readFile(fixturePath("mixed.eml")));
    ASSERT_EQ(connect(0, mode), 0);
    EXPECT_EQ(pelStatistics(0, STAT_MAILBOX_COUNT), 1);
    EXPECT_EQ(pelStatistics(0, STAT_TLS_ACTIVE), mode.security != 0 ? 1 : 0);
    // A message delivered after the folder was selected is message 2.
    putMessage("2.plain", readFile(fixturePath("plain.eml")));

    // The mailbox functions, as POP3 gives them.
    ASSERT_EQ(pelGetEmailCount(0), 2);
    EXPECT_EQ(pelGetEmailSize(0, 1), static_cast<int32_t>(fixtureMessage("mixed.eml").size()));
    char text[2000];
    const std::string validity =
        std::to_string(static_cast<uint32_t>(pelStatistics(0, STAT_IMAP_UIDVALIDITY)));
    ASSERT_GT(pelGetEmailUID(0, 1, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).substr(0, 6 + validity.size()), "+OK 1 " + validity);
    ASSERT_GT(pelGetEmailUID(0, -1, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("\r\n2 " + validity + "."), std::string::npos) << text;
    const int32_t n = pelGetEmailLines(0, 1, 1, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(text, 5), "+OK\r\n");
    EXPECT_NE(std::string(text, n).find("Subject: Quarterly report\r\n"), std::string::npos);
    ASSERT_EQ(fetch(0, 1, "mixed.eml"), 0);
    EXPECT_EQ(saved("notes.txt"), originalBytes("notes.txt"));
    EXPECT_EQ(saved("report.pdf"), originalBytes("report.pdf"));

    // The folders, the name beyond ASCII in UTF-8.
    EXPECT_EQ(pelImapFolders(0, text, sizeof text), 3);
    const std::string folders = text;
    for (const std::string& name :
         {std::string("INBOX"), std::string("Archive"), std::string(kFolder)}) {
      EXPECT_NE(folders.find(name + "\r\n"), std::string::npos) << folders;
    }

    // Search and flags.
    EXPECT_NE(search(0, "ALL", 2).find(' '), std::string::npos);
    const std::string quarterly = search(0, "SUBJECT \"Quarterly\"", 1);
    const int32_t uid = std::stoi(quarterly);
    ASSERT_EQ(pelImapFlags(0, uid, "\\Flagged $Work", 1), 0);
    EXPECT_EQ(search(0, "FLAGGED KEYWORD $Work", 1), quarterly);
    ASSERT_EQ(pelImapFlags(0, uid, "\\Flagged", 0), 0);
    search(0, "FLAGGED", 0);
    // Nothing was marked read by the fetch.
    search(0, "UNSEEN", 2);

    // Append to the folder named beyond ASCII, copy and move to Archive.
    const std::string outgoing = dir.file("outgoing.eml");
    writeFile(outgoing, "Subject: sent copy\nFrom: <alice@example.com>\n\nKept in the folder.\n");
    ASSERT_EQ(pelImapAppend(0, kFolder, outgoing.c_str(), "\\Seen"), 0);
    ASSERT_EQ(pelImapCopy(0, uid, "Archive", 0), 0);
    const std::string plain = search(0, "NOT SUBJECT \"Quarterly\"", 1);
    ASSERT_EQ(pelImapCopy(0, std::stoi(plain), "Archive", 1), 0);
    EXPECT_EQ(pelGetEmailCount(0), 1);
    {
      ImapPeer peer;
      EXPECT_EQ(peer.messages(kFolderOnServer), 1);
      EXPECT_EQ(peer.messages("Archive"), 2);
    }

    // The folder named beyond ASCII selected, its message read whole.
    EXPECT_EQ(pelImapSelect(0, kFolder), 1);
    EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), kFolder);
    ASSERT_EQ(fetch(0, 1, "sent.eml"), 0);
    EXPECT_NE(readFile(dir.file("sent.eml")).find("Kept in the folder.\r\n"), std::string::npos);

    // A wait that sees nothing new ends at its limit with the count.
    EXPECT_EQ(pelImapIdle(0, 200), 1);

    // Back in INBOX, the last message deleted: gone once the channel closes.
    EXPECT_EQ(pelImapSelect(0, "INBOX"), 1);
    ASSERT_EQ(pelDeleteEmail(0, 1), 0);
    {
      ImapPeer peer;
      EXPECT_EQ(peer.messages("INBOX"), 1) << "not expunged before the close";
    }
    EXPECT_EQ(pelClose(0), 0);
    ImapPeer peer;
    EXPECT_EQ(peer.messages("INBOX"), 0);
  }
}

TEST_F(ImapRealServer, AWrongTokenOrPasswordIsRefused) {
  EXPECT_EQ(connect(0, kModes[5], "not-the-token"), PEL_ERR_OAUTH_TOKEN_REFUSED);
  pelIntegerParam(0, PARAM_IMAP, 1);
  pelIntegerParam(0, PARAM_SECURITY, 0);
  pelStringParam(0, STRPARAM_OAUTH_TOKEN, "");
  pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, servers->imapPort);
  EXPECT_EQ(pelPop3Connect(0, "127.0.0.1", servers->user.c_str(), "wrong"), PEL_ERR_AUTH_REFUSED);
  EXPECT_NE(errorTextOf(0, PEL_ERR_AUTH_REFUSED).find("A1 NO"), std::string::npos);
}

// A folder the server does not have fails the connect with IMAP's own code,
// the server's answer after the text; pelImapSelect keeps the session.
TEST_F(ImapRealServer, AMissingFolderIsNamedAsIMAPNamesIt) {
  pelStringParam(0, STRPARAM_IMAP_FOLDER, "Nope");
  EXPECT_EQ(connect(0), PEL_ERR_IMAP_NO_FOLDER);
  const std::string text = errorTextOf(0, PEL_ERR_IMAP_NO_FOLDER);
  EXPECT_EQ(text.rfind("IMAP folder not found. A", 0), 0u) << text;
  EXPECT_NE(text.find(" NO "), std::string::npos) << text;
  pelStringParam(0, STRPARAM_IMAP_FOLDER, "INBOX");
  ASSERT_EQ(connect(0), 0);
  EXPECT_EQ(pelImapSelect(0, "Nope"), PEL_ERR_IMAP_NO_FOLDER);
  EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), "");
  EXPECT_GE(pelImapSelect(0, "INBOX"), 0);
  EXPECT_EQ(pelClose(0), 0);
}

// A message with attachments fetched over IMAP as over POP3: the same
// message file and attachments with the designed reader; in modern mail
// mode the file is the message exactly as the server stores it.
TEST_F(ImapRealServer, AttachmentsAsPop3SavesThem) {
  putMessage("1.mixed", readFile(fixturePath("mixed.eml")));
  putMessage("2.names", readFile(fixturePath("names.eml")));
  pelIntegerParam(1, PARAM_POP3_SERVER_PORT, servers->pop3Port);
  ASSERT_EQ(pelPop3Connect(1, "127.0.0.1", servers->user.c_str(), servers->password.c_str()), 0);
  ASSERT_EQ(connect(0), 0);
  for (int32_t message = 1; message <= 2; ++message) {
    SCOPED_TRACE(message);
    ASSERT_EQ(fetch(1, message, "pop3.eml"), 0);
    const std::string pop3Names = debugText(1, DEBUG_SAVED_NAMES);
    std::vector<std::string> pop3Files;
    for (const auto& entry : fs::directory_iterator(attachDir)) {
      pop3Files.push_back(entry.path().filename().string() + "=" + readFile(entry.path().string()));
    }
    clearSaved();
    ASSERT_EQ(fetch(0, message, "imap.eml"), 0);
    EXPECT_EQ(debugText(0, DEBUG_SAVED_NAMES), pop3Names);
    EXPECT_EQ(pelStatistics(0, STAT_ATTACHMENTS_SAVED), pelStatistics(1, STAT_ATTACHMENTS_SAVED));
    std::vector<std::string> imapFiles;
    for (const auto& entry : fs::directory_iterator(attachDir)) {
      imapFiles.push_back(entry.path().filename().string() + "=" + readFile(entry.path().string()));
    }
    std::sort(pop3Files.begin(), pop3Files.end());
    std::sort(imapFiles.begin(), imapFiles.end());
    EXPECT_EQ(imapFiles, pop3Files);
    EXPECT_EQ(readFile(dir.file("imap.eml")), readFile(dir.file("pop3.eml")));
    clearSaved();
  }
  EXPECT_EQ(saved("notes.txt"), "");
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ASSERT_EQ(fetch(0, 1, "modern.eml"), 0);
  EXPECT_EQ(readFile(dir.file("modern.eml")), fixtureMessage("mixed.eml"));
  EXPECT_EQ(saved("notes.txt"), originalBytes("notes.txt"));
  EXPECT_EQ(saved("report.pdf"), originalBytes("report.pdf"));
  pelAbort(0);
  pelAbort(1);
}

// The wait for new mail from an application's loop that sleeps in poll on
// the waiting hooks: a message delivered through the SMTP server while it
// waits ends it with the new count; no pelDriver call waits, and the
// process spends almost no processor time while it waits.
TEST_F(ImapRealServer, TheWaitIsWokenByADeliveredMessage) {
  ASSERT_EQ(connect(0), 0);
  ASSERT_EQ(pelGetEmailCount(0), 0);
  std::thread deliver([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pelIntegerParam(1, PARAM_SMTP_SERVER_PORT, servers->smtpPort);
    EXPECT_EQ(pelSmtpConnect(1, "127.0.0.1", "<alice@example.com>", nullptr), 0);
    EXPECT_EQ(pelSendEmail(1, "<pel@localhost>", nullptr, nullptr, "new", "Hello.", nullptr), 0);
    EXPECT_EQ(pelClose(1), 0);
  });
  const double cpuStart = processCpuSeconds();
  const LoopReport report = runEventLoop({{0, {[] { return pelImapIdle(0, 20000); }}}}, 25000);
  const double cpuSeconds = processCpuSeconds() - cpuStart;
  deliver.join();
  EXPECT_EQ(report.results[0], 0);
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_RESULT), 1);
  EXPECT_GE(report.endedAtMs[0], 1400);
  EXPECT_LT(report.endedAtMs[0], 20000)
      << "the wait ran to its limit: the new message did not wake it";
  EXPECT_EQ(report.driverCallsThatWaited, 0);
  // A loop that spun would wake up at every turn.
  EXPECT_LE(report.wakeUps, 20);
  std::printf("[ measured ] woken after %lld ms; %d wake-ups; %.3f s of processor time\n",
              report.endedAtMs[0], report.wakeUps, cpuSeconds);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
  EXPECT_EQ(pelClose(0), 0);
}

// A message of 100 MiB appended from a file and fetched into one, each
// streamed as one literal: the process grows no more than for 1 MiB.
TEST_F(ImapRealServer, A100MebibyteLiteralTakesTheMemoryOfA1MebibyteOne) {
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  pelIntegerParam(0, PARAM_FAST_MODE, 1);
  pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
  ASSERT_EQ(connect(0), 0);
  const std::string small = dir.file("small.eml");
  const std::string big = dir.file("big.eml");
  writeBigMessage(small, 1 << 20);
  const long long bigLength = writeBigMessage(big, 100LL << 20);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pelImapAppend(0, "INBOX", small.c_str(), nullptr), 0);
  ASSERT_EQ(fetch(0, 1, "small-back.eml"), 0);
  EXPECT_TRUE(sameFiles(small, dir.file("small-back.eml")));
  const long long afterSmall = peakMemory();
  ASSERT_GT(afterSmall, 0);
  ASSERT_EQ(pelImapAppend(0, "INBOX", big.c_str(), nullptr), 0);
  EXPECT_EQ(pelGetEmailSize(0, 2), static_cast<int32_t>(bigLength));
  ASSERT_EQ(fetch(0, 2, "big-back.eml"), 0);
  const long long afterBig = peakMemory();
  EXPECT_TRUE(sameFiles(big, dir.file("big-back.eml")));
  std::printf(
      "[ measured ] peak memory after 1 MiB: %lld KiB, after 100 MiB: %lld KiB (%+lld KiB) "
      "in %lld ms\n",
      afterSmall / 1024, afterBig / 1024, (afterBig - afterSmall) / 1024, msSince(start));
  EXPECT_LT(afterBig - afterSmall, 4LL << 20);
  EXPECT_EQ(pelClose(0), 0);
}

}  // namespace
}  // namespace pel::test
