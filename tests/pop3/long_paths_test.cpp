// Paths and names as people have them (integer parameter 121, on with
// modern mail mode): a fetch from a scripted server into directories of
// hundreds of bytes that do not exist yet, attachment names of up to the
// file system's 255 bytes, every saved path readable whole, and path faults
// returned at once with the connection kept. This program runs under Wine
// too, where the paths pass Windows' 260 characters.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame/params.h"
#include "frame/platform/platform.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

// The path as this test's own file calls take it: on Windows in the form
// that passes 260 characters.
fs::path systemPath(const std::string& utf8) {
  fs::path path = fs::u8path(utf8);
#ifdef _WIN32
  path = fs::absolute(path);
  path.make_preferred();
  return fs::path(L"\\\\?\\" + path.wstring());
#else
  return path;
#endif
}

std::string readWhole(const std::string& utf8) {
  std::ifstream in(systemPath(utf8), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// RFC 2231's form of a UTF-8 name.
std::string percent(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// A message with one attachment ("abc") per name.
std::string messageWith(const std::vector<std::string>& names) {
  std::string m =
      "Subject: names\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
  for (const std::string& name : names) {
    m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename*=utf-8''" +
         percent(name) + "\r\n\r\nYWJj\r\n";
  }
  return m + "--b--\r\n";
}

// A directory path of `bytes` bytes below `base`, in names of at most 100
// bytes, some of them UTF-8.
std::string deepDirectory(const std::string& base, size_t bytes) {
  std::string path = base;
  const std::string umlauts = repeat("\xC3\xBC", 40);  // 80 bytes
  for (int i = 0; base.size() + bytes - path.size() > 101; ++i) {
    path += "/" + (i % 2 == 0 ? std::string(99, 'd') : umlauts);
  }
  return path + "/" + std::string(base.size() + bytes - path.size() - 1, 'e');
}

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = globalParams;
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 2000), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_MODERN_MAIL, 1), 1);
  }
  void TearDown() override { globalParams = saved_; }
  // Logs in to a server that then plays `after`.
  void serve(const std::vector<Step>& after) {
    server = std::make_unique<ScriptServer>(join(loginSteps(), after));
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server->port());
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", "alice", "secret"), 0);
  }
  // ... one that answers RETR with the message, then STAT.
  void serve(const std::string& message) {
    serve({ReadLine(), Send("+OK\r\n" + message + ".\r\n"), ReadLine(), Send("+OK 1 100\r\n")});
  }
  std::string savedPath(int32_t index) {
    pelIntegerParam(0, PARAM_SAVED_PATH_INDEX, index);
    std::vector<char> buffer(plat::kPathMax + 1);
    const int32_t length =
        pelDebug(0, DEBUG_SAVED_PATH, buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(length, static_cast<int32_t>(std::string(buffer.data()).size()));
    return buffer.data();
  }

  Attached attached{1};
  TempDir dir;
  std::unique_ptr<ScriptServer> server;
  GlobalParams saved_;
};

TEST_F(LongPaths, DeepDirectoriesAndLongNamesAreKeptWhole) {
  const std::string mailDir = deepDirectory(dir.path() + "/mail", 300);
  const std::string attachDir = mailDir + "/att";
  const std::string name200 = repeat(
                                  "Gesellschaft f\xC3\xBCr \xC3\x9C"
                                  "berpr\xC3\xBC"
                                  "fung ",
                                  7)
                                  .substr(0, 196) +
                              ".pdf";
  ASSERT_EQ(name200.size(), 200u);
  const std::string tooLong = repeat("\xC3\xA4", 150) + ".pdf";  // 304 bytes
  const std::vector<std::string> given = {name200, "Report, final.pdf", tooLong, tooLong};
  const std::string message = messageWith(given);
  serve(message);
  ASSERT_EQ(pelGetEmailFile(0, 1, "1.eml", mailDir.c_str(), attachDir.c_str()), 0);

  // The message file, in directories made for it.
  EXPECT_EQ(readWhole(mailDir + "/1.eml"), message);
  // Cut at 255 bytes as whole characters keeping the extension; a second
  // file of that name makes room for its "(2)" within the 255 bytes.
  const std::vector<std::string> names = {name200, "Report, final.pdf",
                                          repeat("\xC3\xA4", 125) + ".pdf",
                                          repeat("\xC3\xA4", 124) + "(2).pdf"};
  EXPECT_EQ(pelStatistics(0, STAT_ATTACHMENTS_SAVED), 4);
  EXPECT_EQ(pelStatistics(0, STAT_SAVED_PATHS), 4);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const std::string path = reportedPath(attachDir, names[i]);
    EXPECT_LE(names[i].size(), 255u);
    EXPECT_EQ(readWhole(attachDir + "/" + names[i]), "abc");
    // Every saved path whole, the comma of a name included.
    EXPECT_EQ(savedPath(static_cast<int32_t>(i + 1)), path);
    EXPECT_EQ(pelStatistics(0, STAT_SAVED_PATH_LENGTH), static_cast<int32_t>(path.size()));
  }
  EXPECT_EQ(savedPath(5), "");
  EXPECT_EQ(pelStatistics(0, STAT_SAVED_PATH_LENGTH), 0);
  EXPECT_EQ(savedPath(0), "");
  // A buffer that cannot take the whole path gets none of it.
  pelIntegerParam(0, PARAM_SAVED_PATH_INDEX, 2);
  std::vector<char> small(reportedPath(attachDir, names[1]).size());
  EXPECT_EQ(pelDebug(0, DEBUG_SAVED_PATH, small.data(), static_cast<int32_t>(small.size())),
            PEL_ERR_PATH_BUFFER_SMALL);
  EXPECT_STREQ(small.data(), "");
  EXPECT_EQ(pelGetEmailCount(0), 1) << "the connection stays";

#ifndef _WIN32
  // Each directory made is its owner's alone; the one that existed is as it
  // was.
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  const mode_t before = st.st_mode & 0777;
  for (std::string path = attachDir; path.size() > dir.path().size();
       path = path.substr(0, path.rfind('/'))) {
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, before);
#endif
}

// Wine keeps a Windows path in a Unix directory whose own path counts
// against POSIX's 4,096 bytes too, so paths near the limit are tested on
// POSIX systems.
#ifndef _WIN32
TEST_F(LongPaths, UnderAVeryLongDirectoryANameIsCutToTheRoomLeft) {
  const std::string attachDir = deepDirectory(dir.path(), 3980 - dir.path().size());
  ASSERT_EQ(attachDir.size(), 3980u);
  const std::string name = std::string(200, 'n') + ".pdf";
  serve(messageWith({name}));
  ASSERT_EQ(pelGetEmailFile(0, 1, "1.eml", attachDir.c_str(), attachDir.c_str()), 0);
  // The path's 4,095 bytes, less the separator and room for a "(2)" or a
  // number prefix.
  const std::string saved = std::string(4095 - 3980 - 1 - 10 - 4, 'n') + ".pdf";
  EXPECT_EQ(savedPath(1), attachDir + "/" + saved);
  EXPECT_EQ(readWhole(attachDir + "/" + saved), "abc");
}
#endif

TEST_F(LongPaths, PathFaultsAreReturnedAtOnceAndTheConnectionStays) {
  serve({ReadLine(), Send("+OK 1 100\r\n")});
  const std::string file = dir.file("plain-file");
  writeFile(file, "x");
  std::filesystem::create_directory(dir.file("taken"));
  const std::string deep = std::string(3000, 'd') + "/" + std::string(1200, 'e');
  struct Fault {
    const char* what;
    std::string emailDir;
    std::string fileName;
    int32_t result;
  };
  const Fault faults[] = {
      {"longer than 4,095 bytes", dir.path() + "/" + deep, "1.eml", PEL_ERR_PATH_TOO_LONG},
      {"a directory that cannot be made", file + "/sub", "1.eml", PEL_ERR_CANNOT_CREATE_DIR},
      {"a file that cannot be created", dir.path(), "taken", PEL_ERR_CANNOT_CREATE_FILE},
  };
  for (const Fault& f : faults) {
    EXPECT_EQ(pelGetEmailFile(0, 1, f.fileName.c_str(), f.emailDir.c_str(), dir.path().c_str()),
              f.result)
        << f.what;
  }
  // Nothing was sent for them: the server's next line is the one of
  // pelGetEmailCount.
  EXPECT_EQ(pelGetEmailCount(0), 1);
  const std::vector<std::string> reads = server->reads();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[2], "STAT\r\n");
}

// The designed paths keep their 128 characters, and their saved files are
// readable whole through the same query.
TEST_F(LongPaths, TheDesignedPathsStayAndTheirPathsAreReadableToo) {
  ASSERT_EQ(pelIntegerParam(0, PARAM_MODERN_MAIL, 0), 1);
  EXPECT_EQ(blockOf(0)->longPaths, 0);
  const std::string attachDir = dir.file("att");
  std::filesystem::create_directory(attachDir);
  serve(
      "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"notes, v2.txt\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n");
  ASSERT_EQ(pelGetEmailFile(0, 1, "1.eml", dir.path().c_str(), attachDir.c_str()), 0);
  EXPECT_EQ(readFile(attachDir + "/notes, v2.txt"), "abc");
  EXPECT_EQ(savedPath(1), reportedPath(attachDir, "notes, v2.txt"));
  EXPECT_EQ(debugText(0, DEBUG_SAVED_NAMES), "notes, v2.txt");
}

}  // namespace
}  // namespace pel::test
