// The sink of message data: every byte between "DATA" and the end-of-data
// line goes through it, to the wire (dot stuffing, gathered output) or, while
// the message is counted for SIZE, to the count.
#pragma once

#include <cstdint>

#include "driver/states.h"
#include "frame/channel.h"
#include "frame/platform/platform.h"

namespace pel {

struct SmtpRecord;

// Every byte sent between "DATA" and the end-of-data line goes through one of
// these, and so through the transparency filter.
//
// The filter: each line of `bytes` (its start and every place after a LF)
// that begins with '.' gets a second one, in place, while the text and three
// spare bytes fit `area`. `bytes[length]` must be its terminator. Returns the
// length afterwards.
int32_t stuffDataDots(char* bytes, int32_t length, int32_t area);
// How message data leaves. Header lines go out at once; the lines of the
// text and of the attachments are gathered and sent in large writes, unless
// integer parameter 5 spaces them, when each goes out on its own.
enum class Sending { Now, Gathered };
// How the message's data leaves, chosen once when its send starts
// (chooseSending) from how the channel is driven and its modes.
// The ways: the designed channel that drives itself; the designed channel
// the application drives (its steps never wait); fast mode and the current
// profile (neither do theirs).
enum class SendingWay : char { StepsWait, ApplicationDrives, Fast };
struct SendingPolicy {
  // Header and part lines: each out in the step that makes it, as designed;
  // in fast mode and under the current profile gathered with the lines after
  // them, so that a message's header goes out in one send instead of one a
  // line.
  Sending formattedLines;
  // A full area of gathered lines: sent whole, waiting for room, where the
  // steps wait (flushOutput); else sent as the socket takes it, the next
  // line waiting until the area has room again (pushOutput).
  int32_t (*sendGathered)(ChannelBlock* b);
  // How long the step that reads the reply to the end of the data waits for
  // it inside itself: 100 ms where the steps wait, else not at all.
  int32_t finalReplyWaitMs;
};
SendingWay chooseSending(const ChannelBlock* b);
// The policy of the send under way (SmtpRecord::sending).
const SendingPolicy& sendingOf(const ChannelBlock* b);
// Sends `length` bytes (their line ends their own) through the filter. 0 when
// sent or gathered; a failed send is -52 through failStep, with the send
// result as socket code.
int32_t putData(ChannelBlock* b, char* bytes, int32_t length, int32_t area,
                Sending sending = Sending::Now);
// Sends `sendLine` through the filter, with CR LF added.
int32_t putDataLine(ChannelBlock* b, Sending sending = Sending::Now);
// Where the next text line is composed (kLineArea bytes): `sendLine`, or
// where the sink holds it when it goes there as it stands.
char* textLineArea(ChannelBlock* b, const SmtpRecord& s);
// The same for a line of the text composed at textLineArea, whose length is
// known: `*length` is its length, and afterwards what was sent of it (a
// doubled period counted), so that a text line is never measured again.
int32_t putTextLine(ChannelBlock* b, const SmtpRecord& s, char* line, int32_t* length,
                    Sending sending);
// After a text or attachment line: the next step waits until the socket
// accepts data only when this one wrote to it; a line gathered in memory
// needs no room there.
void waitSocketAfterLine(ChannelBlock* b);
// After such a line: whether the next may follow in the same step (in fast
// mode and under the current profile, see anotherLineThisStep): while the
// gathered output takes lines with nothing sent and nothing held back, and
// no pause spaces the lines.
bool nextLineReady(const ChannelBlock* b);
// Formats `sendLine`, then putDataLine.
int32_t putDataFormatted(ChannelBlock* b, const char* format, ...) PEL32_PRINTF(2, 3);
// A line state without pacing: putDataFormatted, then on to `next`.
int32_t sendDataLineThen(ChannelBlock* b, StateId next, const char* format, ...) PEL32_PRINTF(3, 4);

// The bytes that end the data, the end-of-data line ".\r\n" last, sent at
// once past the filter: what comes before that line is part of the message
// and counted for SIZE, the line itself is not.
int32_t putEndOfData(ChannelBlock* b, const char* bytes, int32_t length);
// An attachment's file taken whole by its length, when the sink needs no
// more of it: true when the file need not be read.
bool takeWholeFile(ChannelBlock* b, int handle);
// The message text in memory, unquoted in the designed lines, taken whole
// from its length and its lines when the sink needs no more of it: true
// when the text need not be read (the reader then finds it at its end).
bool takeWholeText(ChannelBlock* b);

// The copy of the message being sent (string parameter 160): made anew as
// the send starts, 0 or -270 when it cannot be made; closed once the end of
// the data is sent, or when the send ends early. A copy whose writing failed
// is removed, and statistic 132 is 0.
int32_t openSentCopy(ChannelBlock* b);
void closeSentCopy(ChannelBlock* b);

// Where message data goes: the wire, or the count for SIZE. Each operation
// is one of the data senders above.
struct DataSink {
  int32_t (*data)(ChannelBlock* b, char* bytes, int32_t length, int32_t area, Sending sending);
  // `line` is `sendLine` or the place lineArea gave.
  int32_t (*line)(ChannelBlock* b, char* line, int32_t* length, Sending sending);
  int32_t (*end)(ChannelBlock* b, const char* bytes, int32_t length);
  bool (*wholeFile)(ChannelBlock* b, int handle);
  // Null where the sink takes the text line by line.
  bool (*wholeText)(ChannelBlock* b);
  char* (*lineArea)(ChannelBlock* b, const SmtpRecord& s);
};
// The line area of a sink that takes every text line from `sendLine`.
char* sendLineArea(ChannelBlock* b, const SmtpRecord& s);
// The wire, and the copy when the message has one: every byte of the
// message goes to the copy before the filter doubles a period.
extern const DataSink kWireSink;
// Counts the bytes as they would be sent, without the periods the filter
// doubles (RFC 1870 section 5 leaves those out of the size), and sends
// nothing; an attachment whose length is known is counted from that length,
// and a plain text in memory from its lines.
extern const DataSink kCountSink;

}  // namespace pel
