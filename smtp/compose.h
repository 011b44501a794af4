// Composition of a sent message: the header block, the message text and the
// end of data.
#pragma once

#include <cstdint>

#include "driver/states.h"
#include "frame/channel.h"

namespace pel {

// The line limit L of the text encoders: integer parameter 17, used within
// kMinLineLimit..kMaxLineLimit.
constexpr int32_t kMinLineLimit = 2;
constexpr int32_t kMaxLineLimit = 998;
int32_t lineLimit();

// A message is multipart when it has attachments or (in the designed mode) a
// text part type.
bool isMultipart(const ChannelBlock* b);
bool isPrintable(int c);

// The reader of the message text (memory or file, through `readBuffer`).
void resetBodyReader(ChannelBlock* b);
// The next source byte (1 to 255), or 0 at the end of the source.
int nextBodyChar(ChannelBlock* b);
// The byte `ahead` (0 to 2) places after the next one to be read, without
// taking it; -1 beyond the end of the source. Zero bytes count as bytes.
int peekBodyByte(ChannelBlock* b, int32_t ahead);
// Takes `count` bytes that peekBodyByte has shown.
void skipBodyBytes(ChannelBlock* b, int32_t count);
// Composes the next output line into `target` (kLineArea bytes) and returns
// its length, or -1 when the text is finished. A leading period is doubled
// later, by the data filter below, and is not counted.
int32_t nextBodyLine(ChannelBlock* b, char* target);

// The longest line the mail standards allow, line end not counted.
constexpr int32_t kHeaderLineMax = 998;
// True when every item of the address list fits a folded To or CC header
// line of its own (kHeaderLineMax characters).
bool listFoldsIntoLines(const char* list);

// ---- The message data on the wire ---------------------------------------------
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
// Sends `length` bytes (their line ends their own) through the filter. 0 when
// sent or gathered; a failed send is -52 through failStep, with the send
// result as socket code.
int32_t putData(ChannelBlock* b, char* bytes, int32_t length, int32_t area,
                Sending sending = Sending::Now);
// Sends `sendLine` through the filter, with CR LF added.
int32_t putDataLine(ChannelBlock* b, Sending sending = Sending::Now);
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
int32_t sendDataLineThen(ChannelBlock* b, State next, const char* format, ...) PEL32_PRINTF(3, 4);

// States.
int32_t sendMailerLine(ChannelBlock* b, uint32_t now);      // XMailer
int32_t sendDateLine(ChannelBlock* b, uint32_t now);        // Date
int32_t sendToLine(ChannelBlock* b, uint32_t now);          // To
int32_t sendFromLine(ChannelBlock* b, uint32_t now);        // From
int32_t sendReplyToLine(ChannelBlock* b, uint32_t now);     // ReplyTo
int32_t sendSubjectLines(ChannelBlock* b, uint32_t now);    // Subject
int32_t sendCcLine(ChannelBlock* b, uint32_t now);          // Cc
int32_t sendMimeVersion(ChannelBlock* b, uint32_t now);     // MimeVersion
int32_t sendMultipartType(ChannelBlock* b, uint32_t now);   // MultipartType
int32_t endHeaderBlock(ChannelBlock* b, uint32_t now);      // HeaderEnd
int32_t sendTextDelimiter(ChannelBlock* b, uint32_t now);   // TextDelimiter
int32_t sendTextType(ChannelBlock* b, uint32_t now);        // TextType
int32_t sendTextEncoding(ChannelBlock* b, uint32_t now);    // TextEncoding
int32_t startText(ChannelBlock* b, uint32_t now);           // TextStart
int32_t startMemoryText(ChannelBlock* b, uint32_t now);     // MemoryText
int32_t sendMemoryTextLine(ChannelBlock* b, uint32_t now);  // MemoryTextLine
int32_t openMessageFile(ChannelBlock* b, uint32_t now);     // OpenMessageFile
int32_t sendFileTextLine(ChannelBlock* b, uint32_t now);    // FileTextLine
int32_t sendEndOfData(ChannelBlock* b, uint32_t now);       // EndOfData
int32_t readFinalReply(ChannelBlock* b, uint32_t now);      // FinalReply

}  // namespace pel
