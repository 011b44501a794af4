// The incoming-message analyser: follows the MIME structure of a message
// being fetched into a file one received line at a time, decides which lines
// reach the message file and saves the bodies of named parts (and, on
// request, of unnamed base64 parts) into files of their own.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// Analyser states (`analyserState`).
enum AnalyserState : int32_t {
  kAnalysisOff = 0,  // plain message, or MIME without parts: lines pass as received
  kTopHeader = 1,    // top-level header, no "MIME-Version: 1.0" yet
  kMimeHeader = 2,   // top-level header of a MIME message
  kPreamble = 3,     // main boundary known, first boundary line not yet seen
  kPartHeader = 4,   // header of a part
  kPartBody = 5,     // body of a part
};

// Transfer encodings of the current part (`partEncoding`).
enum PartEncoding : int32_t {
  kEncodingNone = 0,
  kEncoding7Bit = 1,
  kEncodingBase64 = 2,
  kEncodingQuoted = 3,
};

// The rest of the message, as the analyser reads on in it: a header line
// that continues on the next line is unfolded by taking that line, and
// whether one follows is judged by a look at the bytes waiting. The
// retrieval reads from the server; the tests and the fuzz target from
// memory.
class LineSource {
 public:
  // Takes the next line, at most `size` - 1 bytes of it (a longer line
  // leaves its rest as the next line), into `destination`, terminated.
  // Its length; 0 when nothing came in time; negative when the message
  // cannot be read further.
  virtual int32_t takeLine(char* destination, int32_t size) = 0;
  // Copies up to `count` of the bytes waiting to be taken, without taking
  // them and without waiting for more. Bytes seen; 0 when none wait;
  // negative when the message cannot be read further.
  virtual int32_t peekWaiting(char* destination, int32_t count) = 0;

 protected:
  ~LineSource() = default;
};

// The message file, for the analyser's note of each attachment it saved.
class MessageSink {
 public:
  // Writes one line of `count` bytes. The bytes written; 0 when the line
  // goes nowhere; negative when the write failed.
  virtual int32_t writeLine(const char* text, int32_t count) = 0;

 protected:
  ~MessageSink() = default;
};

// Analyses the line in `replyText` (terminated); `in` holds the lines after
// it. 1: the line goes to the message file as it now stands in `replyText`;
// 0: the analyser took it; kLineNotWritten: an attachment file could not be
// written or closed, or its note not written to `out`, and the retrieval
// cannot go on.
constexpr int kLineNotWritten = -1;
int analyseLine(ChannelBlock* b, LineSource& in, MessageSink& out);

// Each returns 1 when the line was a line of its kind (and the block was
// updated), else 0. Those given `in` may unfold the line from it.
int isBoundaryLine(ChannelBlock* b);
int defineBoundary(ChannelBlock* b, LineSource& in);
int defineAltBoundary(ChannelBlock* b, LineSource& in);
int parseTransferEncoding(ChannelBlock* b);
int parseDisposition(ChannelBlock* b);
int parseFileName(ChannelBlock* b, LineSource& in);

// How a parameter's value may stand when it is not between double quotes.
enum class BareValue {
  Refused,       // it must be quoted
  NotEmpty,      // it runs to the line's CR and is none when empty
  AnyFirstChar,  // it runs to the first CR after its first character,
                 // whatever that character is
};
// Finds the value of the parameter `name` (with its '=') in `text`. A double
// quote anywhere after the name makes it a quoted value: the first quote
// opens it, the next quote from the second character after the opening one
// closes it. Returns the value's start and sets `end` to the character that
// ends it, or null when there is no such parameter or its value does not end.
char* parameterValue(char* text, const char* name, BareValue bare, char** end);

// Unfolds a header line: tidies the end of `replyText` and, when the line
// ends with `required` (or with anything when `required` is 0), takes the
// next line from `in` onto it. 1 when a join was made (even when nothing
// arrived), 0 when none was tried.
int joinContinuation(ChannelBlock* b, LineSource& in, char required);
// Removes blanks, tabs, CR and LF from the end of a line of at least three
// characters and appends CR LF; `area` is the size of the line's buffer.
void tidyLineEnd(char* line, int32_t area);

// Makes a received name a plain file name that stays inside the attachment
// directory: cut after its last separator, control characters removed, and
// "noname" when it is left empty or made of dots only.
void makeSafeName(char* name);

// The name the next attachment file gets: `attachName`, with the number
// prefix when integer parameter 10 is set.
void formatAttachName(const ChannelBlock* b, char* area, int32_t size);
int openAttachment(ChannelBlock* b);
void openUnnamedAttachment(ChannelBlock* b);
// Where the part being saved ends: at a boundary line, whose line end takes
// the one held back from the part's last line, or with the message.
enum class PartEnd { Boundary, Message };
// Closes the open attachment file, records it as saved and writes its note
// to `out`. 1 when a file was open, 0 when none was, -1 when it could not be
// written or closed whole (it is then removed and not recorded) or its note
// could not be written.
int finishAttachment(ChannelBlock* b, MessageSink& out, PartEnd end = PartEnd::Boundary);
// Closes the open attachment file of a retrieval that did not reach its end
// and removes it: it is not whole, so it is not recorded as saved.
void abandonAttachment(ChannelBlock* b);
void addSavedName(ChannelBlock* b);

}  // namespace pel
