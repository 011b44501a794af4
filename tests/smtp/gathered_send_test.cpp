// The message data is gathered and sent in large writes; the bytes on the
// wire are those of a send of one line per write (integer parameter 5 set),
// and a send that fails in the middle of the data fails the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/states.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/params.h"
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
  const Case cases[] = {
      {"text from memory", "one\r\n.two\r\n\r\nthree", nullptr},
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
