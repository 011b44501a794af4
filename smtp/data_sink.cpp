// The sink of message data: the transparency filter, the gathered output
// and the count for SIZE.
#include "smtp/data_sink.h"

#include <cstdarg>
#include <cstring>

#include "codec/base64.h"
#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/text.h"
#include "smtp/smtp_record.h"
#include "smtp/text_reader.h"

namespace pel {
namespace {

// Bytes just held (`queued` the result of holding them). Gathered bytes wait
// until the area holds kGatherSize of them. Bytes sent at once, and lines
// that integer parameter 5 spaces, go out with whatever waits before them, so
// the order on the wire never changes.
int32_t sendHeldData(ChannelBlock* b, int32_t queued, Sending sending) {
  const bool gather = sending == Sending::Gathered && globalParams.linePause == 0;
  int32_t r = queued;
  if (r == 0 && gather && queuedOutput(b) < kGatherSize) return 0;
  if (r == 0) r = gather ? sendingOf(b).sendGathered(b) : flushOutput(b);
  return failedSend(b, r, kErrSocketWrite);
}

int32_t sendDataBytes(ChannelBlock* b, const char* bytes, int32_t length, Sending sending) {
  return sendHeldData(b, queueOutput(b, bytes, length), sending);
}

PEL32_PRINTF(2, 0)
int32_t putDataFormattedV(ChannelBlock* b, const char* format, va_list args) {
  plat::formatTextV(b->sendLine, sizeof b->sendLine, format, args);
  return putDataLine(b, sendingOf(b).formattedLines);
}

// By SendingWay.
constexpr SendingPolicy kSendingPolicies[] = {
    {Sending::Now, flushOutput, 100},
    {Sending::Now, pushOutput, 0},
    {Sending::Gathered, pushOutput, 0},
};
constexpr uint8_t kSendingWays = sizeof kSendingPolicies / sizeof kSendingPolicies[0];

}  // namespace

// Every byte between "DATA" and the end-of-data line passes this one filter
// for the period of SMTP transparency: doubled state by state, a header text
// that began with '.' could go out undoubled, end the data and put commands
// of its own on the connection.
//
// Each send of message data starts at a line start (every one of them ends
// with a line end), so the lines are the text's start and every place after
// a LF. The texts sent are at most 1023 characters when formatted, L + 2 as
// text lines, so even with every line doubled they fit `sendLine` with the
// three bytes putLine needs: the room test never stops the doubling short.
//
// Only the byte at a line start is looked at: the next line start is found by
// memchr, since a gathered run of attachment lines holds one LF in 78 bytes.
int32_t stuffDataDots(char* bytes, int32_t length, int32_t area) {
  int32_t at = 0;
  while (at < length && length + 4 <= area) {
    if (bytes[at] == '.') {
      std::memmove(bytes + at + 1, bytes + at, static_cast<size_t>(length - at) + 1);
      ++length;
      ++at;
    }
    const void* lineFeed = std::memchr(bytes + at, '\n', static_cast<size_t>(length - at));
    if (lineFeed == nullptr) break;
    at = static_cast<int32_t>(static_cast<const char*>(lineFeed) - bytes) + 1;
  }
  return length;
}

namespace {

const DataSink& sinkOf(const SmtpRecord& s) { return s.sink != nullptr ? *s.sink : kWireSink; }
const DataSink& sinkOf(const ChannelBlock* b) { return sinkOf(smtpOf(b)); }

void copyBytes(ChannelBlock* b, const char* bytes, int32_t length) {
  SmtpRecord& s = smtpOf(b);
  if (s.copyHandle <= 0 || s.copyFailed || length <= 0) return;
  if (plat::fileWrite(s.copyHandle, bytes, length) == length) {
    s.copyBytes += length;
  } else {
    s.copyFailed = 1;
  }
}

int32_t wireData(ChannelBlock* b, char* bytes, int32_t length, int32_t area, Sending sending) {
  copyBytes(b, bytes, length);
  return sendDataBytes(b, bytes, stuffDataDots(bytes, length, area), sending);
}

// A text line is written straight behind the held output when it goes there
// as it stands: no copy takes it, no trace shows it and no pause spaces it.
// Between a step's lines the area keeps room for a line of any length.
char* wireLineArea(ChannelBlock* b, const SmtpRecord& s) {
  if (s.copyHandle > 0 || logOpen(b) || globalParams.linePause != 0) return b->sendLine;
  char* tail = outputTail(b, kLineArea);
  return tail != nullptr ? tail : b->sendLine;
}

// A text line holds no line feed, so its start is the filter's one place.
int32_t wireHeldLine(ChannelBlock* b, char* text, int32_t* lineLength, Sending sending) {
  int32_t length = *lineLength;
  if (text[0] == '.') {
    std::memmove(text + 1, text, static_cast<size_t>(length));
    ++length;
  }
  text[length] = '\r';
  text[length + 1] = '\n';
  holdWrittenOutput(b, length + 2);
  *lineLength = length;
  return sendHeldData(b, 0, sending);
}

int32_t wireLine(ChannelBlock* b, char* line, int32_t* lineLength, Sending sending) {
  if (line != b->sendLine) return wireHeldLine(b, line, lineLength, sending);
  const int32_t text = *lineLength;
  b->sendLine[text] = '\r';
  b->sendLine[text + 1] = '\n';
  copyBytes(b, b->sendLine, text + 2);
  b->sendLine[text] = 0;
  const int32_t length = stuffDataDots(b->sendLine, text, kLineArea);
  // The line end goes out after the text and is taken off again: `sendLine`
  // holds the text alone, as putLine leaves it.
  b->sendLine[length] = '\r';
  b->sendLine[length + 1] = '\n';
  int32_t r = sendDataBytes(b, b->sendLine, length + 2, sending);
  b->sendLine[length] = 0;
  *lineLength = length;
  return r;
}

int32_t wireEnd(ChannelBlock* b, const char* bytes, int32_t length) {
  copyBytes(b, bytes, length - 3);
  closeSentCopy(b);
  awaitReplyAfterOutput(b);
  return sendDataBytes(b, bytes, length, Sending::Now);
}

bool wireWholeFile(ChannelBlock*, int) { return false; }

int32_t countData(ChannelBlock* b, char*, int32_t length, int32_t, Sending) {
  smtpOf(b).messageSize += length;
  return 0;
}

int32_t countLine(ChannelBlock* b, char*, int32_t* length, Sending) {
  smtpOf(b).messageSize += *length + 2;
  return 0;
}

int32_t countEnd(ChannelBlock* b, const char*, int32_t length) {
  smtpOf(b).messageSize += length - 3;
  return 0;
}

// The base64 lines of `size` bytes, line ends included: full lines and the
// shorter last one.
bool countWholeFile(ChannelBlock* b, int handle) {
  const int64_t size = plat::fileSize(handle);
  if (size < 0) return false;
  constexpr int32_t kFullLine = kBase64LineBytes / 3 * 4 + 2;
  const int64_t rest = size % kBase64LineBytes;
  smtpOf(b).messageSize +=
      size / kBase64LineBytes * kFullLine + (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0);
  return true;
}

bool countWholeText(ChannelBlock* b) {
  SmtpRecord& s = smtpOf(b);
  const int32_t length = textLength(s.messageText);
  const int64_t size = plainTextSize(s.messageText, length);
  if (size < 0) return false;
  s.messageSize += size;
  s.messageText += length;
  return true;
}

}  // namespace

SendingWay chooseSending(const ChannelBlock* b) {
  if (b->fastMode != 0 || globalParams.profile != kProfileDesigned) return SendingWay::Fast;
  return stepsWait(b) ? SendingWay::StepsWait : SendingWay::ApplicationDrives;
}

const SendingPolicy& sendingOf(const ChannelBlock* b) {
  return kSendingPolicies[static_cast<uint8_t>(smtpOf(b).sending) % kSendingWays];
}

const DataSink kWireSink = {wireData, wireLine, wireEnd, wireWholeFile, nullptr, wireLineArea};
const DataSink kCountSink = {countData,      countLine,      countEnd,
                             countWholeFile, countWholeText, sendLineArea};

int32_t openSentCopy(ChannelBlock* b) {
  SmtpRecord& s = smtpOf(b);
  closeSentCopy(b);
  s.copyBytes = 0;
  s.copyFailed = 0;
  if (s.copyPath[0] == 0) return 0;
  const int handle = plat::fileCreate(s.copyPath);
  if (handle <= 0) return kErrSentCopy;
  s.copyHandle = handle;
  return 0;
}

void closeSentCopy(ChannelBlock* b) {
  SmtpRecord& s = smtpOf(b);
  if (s.copyHandle <= 0) return;
  if (plat::fileCloseChecked(s.copyHandle) != 0) s.copyFailed = 1;
  s.copyHandle = 0;
  if (s.copyFailed) {
    logText(b, "ERROR: the copy of the sent message could not be written\r\n");
    plat::fileRemove(s.copyPath);
    s.copyBytes = 0;
  }
}

int32_t putData(ChannelBlock* b, char* bytes, int32_t length, int32_t area, Sending sending) {
  return sinkOf(b).data(b, bytes, length, area, sending);
}

int32_t putDataLine(ChannelBlock* b, Sending sending) {
  int32_t length = textLength(b->sendLine);
  return sinkOf(b).line(b, b->sendLine, &length, sending);
}

char* sendLineArea(ChannelBlock* b, const SmtpRecord&) { return b->sendLine; }

char* textLineArea(ChannelBlock* b, const SmtpRecord& s) { return sinkOf(s).lineArea(b, s); }

int32_t putTextLine(ChannelBlock* b, const SmtpRecord& s, char* line, int32_t* length,
                    Sending sending) {
  return sinkOf(s).line(b, line, length, sending);
}

bool takeWholeFile(ChannelBlock* b, int handle) { return sinkOf(b).wholeFile(b, handle); }

bool takeWholeText(ChannelBlock* b) {
  return sinkOf(b).wholeText != nullptr && sinkOf(b).wholeText(b);
}

void waitSocketAfterLine(ChannelBlock* b) { b->waitSocket = queuedOutput(b) == 0 ? 1 : 0; }

bool nextLineReady(const ChannelBlock* b) {
  return globalParams.linePause == 0 && b->waitSocket == 0 && queuedOutput(b) > 0 &&
         !outputHeldBack(b);
}

int32_t putDataFormatted(ChannelBlock* b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = putDataFormattedV(b, format, args);
  va_end(args);
  return r;
}

int32_t sendDataLineThen(ChannelBlock* b, StateId next, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = putDataFormattedV(b, format, args);
  va_end(args);
  if (r == 0) goTo(b, next);
  return r;
}

int32_t putEndOfData(ChannelBlock* b, const char* bytes, int32_t length) {
  return sinkOf(b).end(b, bytes, length);
}
}  // namespace pel
