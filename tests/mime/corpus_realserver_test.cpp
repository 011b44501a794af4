// The real-world corpus: messages shipped by Python's email tests and
// messages made at test time by s-nail and mpack, each fetched from the real
// POP3 server in the default mode and in modern mail mode, then compared
// with Python's email package (tests/mime/corpus_check.py) as the
// independent reader. Modern mode must agree on at least 97 % of them; the
// checker prints both figures and every difference. The same corpus,
// fetched in modern mail mode over POP3 and over IMAP, is described by the
// library field by field as Python's email package reads it
// (tests/mime/description_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPythonData = "/usr/lib/python3.11/test/test_email/data";

struct CorpusMessage {
  std::string label;
  std::string path;
};

std::vector<CorpusMessage> corpusMessages(const std::string& made) {
  std::vector<CorpusMessage> found;
  for (const auto& entry : fs::directory_iterator(kPythonData)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) == 0) found.push_back({"python/" + name, entry.path().string()});
  }
  for (const auto& entry : fs::directory_iterator(made)) {
    found.push_back({"made/" + entry.path().filename().string(), entry.path().string()});
  }
  std::sort(found.begin(), found.end(),
            [](const CorpusMessage& a, const CorpusMessage& b) { return a.label < b.label; });
  return found;
}

// Runs a command; its exit status, with everything it printed in `output`.
int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A text of the description, read with a buffer large enough for any.
std::string describedText(int32_t code, int32_t index) {
  pelIntegerParam(0, PARAM_DESCRIBED_INDEX, index);
  std::string buffer(40000, 0);
  const int32_t r = pelDebug(0, code, &buffer[0], static_cast<int32_t>(buffer.size()));
  EXPECT_GE(r, 0) << code;
  return buffer.c_str();
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The channel's description of the message it fetched last, as lines of a
// key, a tab and the value in hexadecimal.
std::string descriptionLines() {
  std::string lines;
  auto put = [&](const std::string& key, const std::string& value) {
    lines += key + "\t" + hexOf(value) + "\n";
  };
  put("described", std::to_string(pelStatistics(0, STAT_DESCRIBED)));
  put("cut", std::to_string(pelStatistics(0, STAT_DESCRIPTION_CUT)));
  const struct {
    const char* key;
    int32_t code;
  } texts[] = {
      {"subject", DEBUG_DESCRIBED_SUBJECT},         {"date", DEBUG_DESCRIBED_DATE},
      {"date_utc", DEBUG_DESCRIBED_DATE_UTC},       {"message_id", DEBUG_DESCRIBED_MESSAGE_ID},
      {"in_reply_to", DEBUG_DESCRIBED_IN_REPLY_TO}, {"references", DEBUG_DESCRIBED_REFERENCES}};
  for (const auto& t : texts) put(t.key, describedText(t.code, 1));
  const struct {
    const char* key;
    int32_t count;
    int32_t name;
  } lists[] = {{"from", STAT_DESCRIBED_FROM, DEBUG_DESCRIBED_FROM_NAME},
               {"to", STAT_DESCRIBED_TO, DEBUG_DESCRIBED_TO_NAME},
               {"cc", STAT_DESCRIBED_CC, DEBUG_DESCRIBED_CC_NAME},
               {"reply_to", STAT_DESCRIBED_REPLY_TO, DEBUG_DESCRIBED_REPLY_TO_NAME}};
  for (const auto& l : lists) {
    const int32_t count = pelStatistics(0, l.count);
    put(std::string(l.key) + ".count", std::to_string(count));
    for (int32_t i = 1; i <= count; ++i) {
      const std::string key = std::string(l.key) + "." + std::to_string(i);
      put(key + ".name", describedText(l.name, i));
      put(key + ".address", describedText(l.name + 1, i));
    }
  }
  const int32_t parts = pelStatistics(0, STAT_DESCRIBED_PARTS);
  put("parts", std::to_string(parts));
  const char* partKeys[] = {"type", "charset", "name", "content_id", "disposition", "path"};
  for (int32_t i = 1; i <= parts; ++i) {
    const std::string key = "part." + std::to_string(i) + ".";
    for (int32_t k = 0; k < 6; ++k)
      put(key + partKeys[k], describedText(DEBUG_DESCRIBED_PART_TYPE + k, i));
    pelIntegerParam(0, PARAM_DESCRIBED_INDEX, i);
    put(key + "size", std::to_string(pelStatistics(0, STAT_DESCRIBED_PART_SIZE)));
  }
  return lines;
}

// The message as the Maildir holds it: LF line ends.
std::string withLineFeeds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

class CorpusRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = &mailServers();
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 3000), 1);
  }

  // Makes case `number` of `message` under `cases` (the original with LF
  // line ends and its label, for the checker) and leaves the message alone in
  // the mailbox; returns the case's folder.
  std::string stageCase(const std::string& cases, int number, const CorpusMessage& message) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", number);
    const std::string folder = cases + "/" + name;
    fs::create_directories(folder);
    const std::string original = withLineFeeds(readFile(message.path));
    writeFile(folder + "/original", original);
    writeFile(folder + "/label", message.label);
    clearMaildir();
    putMessage(name, original);
    return folder;
  }

  // Fetches the one message of the mailbox into `folder`/`mode`.
  void fetch(const std::string& folder, const char* mode, int32_t modern) {
    const std::string into = folder + "/" + mode;
    fs::create_directories(into + "/att");
    ASSERT_EQ(pelIntegerParam(0, PARAM_MODERN_MAIL, modern), 1);
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, servers->pop3Port);
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers->user.c_str(), servers->password.c_str()), 0);
    ASSERT_EQ(pelGetEmailCount(0), 1);
    EXPECT_EQ(pelGetEmailFile(0, 1, "message.eml", into.c_str(), (into + "/att").c_str()), 0)
        << folder;
    pelClose(0);
  }

  // Fetches the one message of the mailbox in modern mail mode over POP3
  // or IMAP into `folder`/`way`, and writes its description beside it.
  void describe(const std::string& folder, const char* way) {
    const bool imap = std::string(way) == "imap";
    const std::string into = folder + "/" + way;
    fs::create_directories(into + "/att");
    ASSERT_EQ(pelIntegerParam(0, PARAM_MODERN_MAIL, 1), 1);
    pelIntegerParam(0, PARAM_IMAP, imap ? 1 : 0);
    if (imap) {
      pelIntegerParam(0, PARAM_SECURITY, 0);
      pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
      pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, servers->imapPort);
    } else {
      pelIntegerParam(0, PARAM_POP3_SERVER_PORT, servers->pop3Port);
    }
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers->user.c_str(), servers->password.c_str()), 0);
    ASSERT_EQ(pelGetEmailCount(0), 1);
    EXPECT_EQ(pelGetEmailFile(0, 1, "message.eml", into.c_str(), (into + "/att").c_str()), 0)
        << folder;
    writeFile(folder + "/" + way + ".desc", descriptionLines());
    pelClose(0);
    pelIntegerParam(0, PARAM_IMAP, 0);
  }

  const MailServers* servers = nullptr;
  Attached attached{2};
  TempDir dir;
};

TEST_F(CorpusRealServer, ModernModeAgreesWithPythonsEmailPackage) {
  ASSERT_TRUE(fs::is_directory(kPythonData)) << "libpython3.11-testsuite is not installed";
  const std::string made = dir.file("made");
  std::string output;
  ASSERT_EQ(runCommand("bash " PEL32_SOURCE_DIR "/tests/mime/make_corpus.sh " + made, &output), 0)
      << output;
  const std::vector<CorpusMessage> messages = corpusMessages(made);
  ASSERT_GT(messages.size(), 50u);

  const std::string cases = dir.file("cases");
  int number = 0;
  for (const CorpusMessage& message : messages) {
    const std::string folder = stageCase(cases, ++number, message);
    fetch(folder, "default", 0);
    fetch(folder, "modern", 1);
  }

  output.clear();
  const int status = runCommand(
      "/usr/bin/python3 " PEL32_SOURCE_DIR "/tests/mime/corpus_check.py " + cases, &output);
  std::printf("%s", output.c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("modern mode: "), std::string::npos);
}

TEST_F(CorpusRealServer, DescriptionsAgreeWithPythonsEmailPackage) {
  ASSERT_TRUE(fs::is_directory(kPythonData)) << "libpython3.11-testsuite is not installed";
  const std::string made = dir.file("made");
  std::string output;
  ASSERT_EQ(runCommand("bash " PEL32_SOURCE_DIR "/tests/mime/make_corpus.sh " + made, &output), 0)
      << output;
  std::vector<CorpusMessage> messages = corpusMessages(made);
  ASSERT_GT(messages.size(), 50u);
  // Header fields and parts of the kinds the corpus has few of.
  for (const char* name : {"addresses.eml", "parts.eml"}) {
    messages.push_back({std::string("described/") + name,
                        std::string(PEL32_SOURCE_DIR "/tests/mime/described/") + name});
  }

  const std::string cases = dir.file("described");
  int number = 0;
  for (const CorpusMessage& message : messages) {
    const std::string folder = stageCase(cases, ++number, message);
    describe(folder, "pop3");
    describe(folder, "imap");
  }

  output.clear();
  const int status = runCommand(
      "/usr/bin/python3 " PEL32_SOURCE_DIR "/tests/mime/description_check.py " + cases, &output);
  std::printf("%s", output.c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("imap: "), std::string::npos);
}

TEST_F(CorpusRealServer, ModernMessageFileIsTheMessageAsSent) {
  // Lines the server must dot-stuff (".", "..", ".x" at any length), a line
  // that looks like a status line, a line of 3000 bytes, and an attachment:
  // the message file is the message byte for byte, the attachment exact.
  std::string longLine(3000, 'x');
  const std::string message =
      "Subject: dots\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n\r\n.\r\n..\r\n.x\r\n...y\r\n+OK not a status line\r\n" +
      longLine +
      "\r\n--b\r\nContent-Type: text/plain; name=\"dots.txt\"\r\n\r\n.\r\n..a\r\n"
      "--b--\r\n";
  clearMaildir();
  putMessage("dots", withLineFeeds(message));
  const std::string folder = dir.file("dots");
  fetch(folder, "modern", 1);
  EXPECT_EQ(readFile(folder + "/modern/message.eml"), message);
  EXPECT_EQ(readFile(folder + "/modern/att/dots.txt"), ".\r\n..a");
  EXPECT_EQ(debugText(0, 29), "dots.txt");
  EXPECT_EQ(pelStatistics(0, 22), 1);
  EXPECT_EQ(pelStatistics(0, 11), 6);  // ".\r\n..a"
  // The status line is not counted; the closing line is not the message's.
  EXPECT_EQ(pelStatistics(0, 10), static_cast<int32_t>(message.size()));
}

}  // namespace
}  // namespace pel::test
