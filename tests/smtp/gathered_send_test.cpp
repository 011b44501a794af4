// The message data is gathered and sent in large writes; the bytes on the
// wire are those of a send of one line per write (integer parameter 5 set),
// and a send that fails in the middle of the data fails the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/params.h"
#include "smtp/smtp_states.h"
#include "smtp_support.h"

namespace pel::test {
namespace {

constexpr int32_t kNothingDue = 9999;

// File bytes that cover every byte value and do not repeat within a line.
std::string fileBytes(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class GatheredSendTest : public SmtpTest {
 protected:
  // Sends one message on channel 0, driving it step by step, and returns its
  // data as the server read it; `mostQueued` is the largest amount of output
  // the channel held between two steps.
  std::string sendDriven(const char* text, const char* attachments, int32_t* mostQueued) {
    ScriptServer srv(join(greetingSteps(),
                          {ReadLine(), Send("250 sender ok\r\n"), ReadLine(), Send("250 ok\r\n"),
                           ReadLine(), Send("354 go ahead\r\n"), ReadUntil("."),
                           Send("250 queued\r\n"), ReadLine(), Send("221 bye\r\n"), Close()}));
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    EXPECT_EQ(connect(srv), 0);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
    EXPECT_EQ(
        pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, nullptr, "Gathered", text, attachments), 0);
    *mostQueued = 0;
    // The pause between lines passes on a clock moved on by the test, so a
    // send of one line per write takes no longer than a gathered one.
    uint32_t clockShift = 0;
    int32_t r;
    do {
      r = pelDriver(0);
      if (r == kNothingDue) plat::setTickOffset(++clockShift);
      *mostQueued = std::max(*mostQueued, queuedOutput(blockOf(0)));
    } while (r > 0);
    plat::setTickOffset(0);
    EXPECT_EQ(r, 0);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    EXPECT_EQ(pelClose(0), 0);
    EXPECT_TRUE(srv.waitDone());
    return dataOf(srv, 1);
  }
};

TEST_F(GatheredSendTest, WireBytesEqualThoseOfOneLinePerWrite) {
  const std::string textFile = dir.file("text.txt");
  std::string fileText;
  // More than one read block of 64 KiB, with lines that begin with a period.
  for (int i = 0; i < 1200; ++i) {
    fileText += (i % 50 == 0 ? "." : "line ") + std::to_string(i) + std::string(60, 'x') + "\r\n";
  }
  writeFile(textFile, fileText);
  std::string attachments;
  for (size_t size : {size_t{0}, size_t{57}, size_t{58}, size_t{300 * 1024}}) {
    const std::string path = dir.file("a" + std::to_string(size) + ".bin");
    writeFile(path, fileBytes(size));
    attachments += (attachments.empty() ? "" : ",") + path;
  }
  const std::string fromFile = "@" + textFile;
  struct Case {
    const char* name;
    const char* text;
    const char* attachments;
  };
  // Pieces of wrapped and cut lines that begin with a period, a tab and a
  // control character.
  const std::string wrapped = std::string(61, 'a') + " .piece after the blank\n" +
                              std::string(78, 'x') + ".cut\n\tx\x01y\n." + std::string(90, 'z');
  const Case cases[] = {
      {"text from memory", "one\r\n.two\r\n\r\nthree", nullptr},
      {"wrapped text from memory", wrapped.c_str(), nullptr},
      {"text from a file, attachments of 0, 57, 58 and 300 KiB bytes", fromFile.c_str(),
       attachments.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t gathered = 0;
    int32_t single = 0;
    pelIntegerParam(0, PARAM_LINE_PAUSE_MS, 0);
    const std::string fast = sendDriven(c.text, c.attachments, &gathered);
    pelIntegerParam(0, PARAM_LINE_PAUSE_MS, 1);
    const std::string paced = sendDriven(c.text, c.attachments, &single);
    pelIntegerParam(0, PARAM_LINE_PAUSE_MS, 0);
    ASSERT_FALSE(fast.empty());
    EXPECT_TRUE(fast == paced) << "the data differs from byte "
                               << std::mismatch(fast.begin(), fast.end(), paced.begin()).first -
                                      fast.begin();
    // Lines waited in memory while gathered, and never with the pause.
    EXPECT_GT(gathered, 0);
    EXPECT_EQ(single, 0);
  }
}

// The "S:" lines the log traces from the DATA command on.
std::vector<std::string> sentLines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = log.find("S: DATA\r\n"); at < log.size();) {
    const size_t next = log.find("\r\n", at);
    if (next == std::string::npos) break;
    if (log.compare(at, 3, "S: ") == 0) lines.push_back(log.substr(at, next - at));
    at = next + 2;
  }
  return lines;
}

// In fast mode one step puts every line the gathered output takes: the wire
// bytes and the trace (one "S:" line per line) are those of the designed
// channel's one line a step, in far fewer steps. The designed library keeps
// one line a step when the application drives it.
TEST_F(GatheredSendTest, LinesOfAStepAreSentAndTracedAsOneLineAStep) {
  const std::string path = dir.file("a.bin");
  writeFile(path, fileBytes(40 * 1024));
  const char* text = "one\r\n.two\r\n\r\nthree";
  struct Mode {
    const char* name;
    int32_t driveInCall;
    int32_t fast;
    std::string data;
    std::vector<std::string> trace;
    int calls;
  } modes[] = {{"designed", 1, 0, {}, {}, 0},
               {"designed, driven by the application", 0, 0, {}, {}, 0},
               {"fast", 0, 1, {}, {}, 0}};
  for (Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string logFile = dir.file(std::string(mode.name) + ".log");
    openLog(0, logFile);
    ScriptServer srv(join(greetingSteps(),
                          {ReadLine(), Send("250 sender ok\r\n"), ReadLine(), Send("250 ok\r\n"),
                           ReadLine(), Send("354 go ahead\r\n"), ReadUntil("."),
                           Send("250 queued\r\n"), ReadLine(), Send("221 bye\r\n"), Close()}));
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    ASSERT_EQ(connect(srv), 0);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, mode.driveInCall);
    pelIntegerParam(0, PARAM_FAST_MODE, mode.fast);
    ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, nullptr, "Steps", text, path.c_str()),
              0);
    int32_t r = 0;
    if (mode.driveInCall == 0) {
      // The pauses pass on a clock moved on by the test; the calls counted
      // are those that ran a step of the attachment's lines.
      uint32_t clockShift = 0;
      do {
        const bool attachmentLine = blockOf(0)->nextState == stateNumber(State::AttachmentLine);
        r = pelDriver(0);
        if (r == kNothingDue) {
          plat::setTickOffset(++clockShift);
        } else if (attachmentLine) {
          ++mode.calls;
        }
      } while (r > 0 && clockShift < 100000);
      plat::setTickOffset(0);
    }
    EXPECT_EQ(r, 0);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    pelIntegerParam(0, PARAM_FAST_MODE, 0);
    EXPECT_EQ(pelClose(0), 0);
    ASSERT_TRUE(srv.waitDone());
    mode.data = dataOf(srv, 1);
    mode.trace = sentLines(readFile(logFile));
  }
  for (const Mode& mode : {modes[1], modes[2]}) {
    SCOPED_TRACE(mode.name);
    EXPECT_TRUE(mode.data == modes[0].data);
    EXPECT_EQ(mode.trace, modes[0].trace);
  }
  EXPECT_GE(modes[0].trace.size(), 730u);
  // The 40 KiB make 719 attachment lines: the designed library's own loop
  // puts one a step (and one more step finds the file's end), fast mode
  // puts them in a few steps.
  EXPECT_EQ(modes[1].calls, 720);
  EXPECT_LT(modes[2].calls, 719 / 8);
}

// The server closes the connection while an attachment is being sent: a
// write of the gathered data fails, and the message fails with -52 and the
// send result as socket code; it is never reported sent.
TEST_F(GatheredSendTest, FailedWriteInTheMiddleOfAnAttachment) {
  const std::string path = dir.file("big.bin");
  writeFile(path, fileBytes(300 * 1024));
  ScriptServer srv(
      join(greetingSteps(),
           {ReadLine(), Send("250 sender ok\r\n"), ReadLine(), Send("250 ok\r\n"), ReadLine(),
            Send("354 go ahead\r\n"),
            ReadUntil("Content-Disposition: attachment; filename=\"big.bin\""), Close()}));
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
  ASSERT_EQ(connect(srv), 0);
  const std::string logPath = dir.file("send.log");
  openLog(0, logPath);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "S", "text", path.c_str()), 0);
  int32_t r;
  // Into the attachment, with lines gathered; then the server closes.
  do {
    r = pelDriver(0);
  } while (r > 0 && !(blockOf(0)->prevState == stateNumber(State::AttachmentLine) &&
                      queuedOutput(blockOf(0)) > 0));
  ASSERT_GT(r, 0);
  ASSERT_TRUE(srv.waitDone());
  do {
    r = pelDriver(0);
  } while (r > 0);
  EXPECT_EQ(r, kErrSocketWrite);
  EXPECT_EQ(blockOf(0)->prevState, stateNumber(State::AttachmentLine));
  EXPECT_EQ(blockOf(0)->socketError, -1);
  EXPECT_EQ(blockOf(0)->socket, plat::kNoSocket);
  EXPECT_EQ(queuedOutput(blockOf(0)), 0);
  const std::string log = readFile(logPath);
  EXPECT_NE(log.find("SockCode=-1 PelCode=-52 PrevState=265 ThisState=265"), std::string::npos)
      << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

}  // namespace
}  // namespace pel::test
