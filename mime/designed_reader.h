// The designed reader: follows the MIME structure of a message being
// fetched into a file one received line at a time, decides which lines
// reach the message file and saves the bodies of named parts (and, on
// request, of unnamed base64 parts) into files of their own, with a note of
// each in the message file.
#pragma once

#include <cstdint>

#include "codec/base64.h"
#include "frame/channel.h"
#include "mime/message_reader.h"

namespace pel {

// Where the reader stands in the message (`state`).
enum DesignedState : int32_t {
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

// The designed reader's record.
struct DesignedRecord {
  int32_t state;
  char mimeBoundary[kTextField];
  int32_t boundaryLength;
  char altBoundary[kTextField];
  int32_t altBoundaryLength;
  int32_t partEncoding;
  char nestedHeader;
  char headerEnded;
  Base64LinesDesigned base64;
  // A line of a quoted-printable part as it goes to the message file:
  // decoded.
  char messageLine[kLineArea];
};

const MessageReader& designedReader();

// The routines of the reader, over the line in `c.line` (terminated).
//
// Analyses the line; `c.in` holds the lines after it. 1: the line goes to
// the message file as it now stands in `c.line`; 0: the reader took it;
// kLineNotWritten: an attachment file could not be written or closed, or
// its note not written to `c.out`.
int analyseLine(ReaderContext& c);
// Each returns 1 when the line was a line of its kind (and the record was
// updated), else 0. Those that read a header may unfold the line from
// `c.in`.
int isBoundaryLine(ReaderContext& c);
int defineBoundary(ReaderContext& c);
int defineAltBoundary(ReaderContext& c);
int parseTransferEncoding(ReaderContext& c);
int parseDisposition(ReaderContext& c);
int parseFileName(ReaderContext& c);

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

// Unfolds a header line: tidies the end of `c.line` and, when the line ends
// with `required` (or with anything when `required` is 0), takes the next
// line from `c.in` onto it. 1 when a join was made (even when nothing
// arrived), 0 when none was tried.
int joinContinuation(ReaderContext& c, char required);
// Removes blanks, tabs, CR and LF from the end of a line of at least three
// characters and appends CR LF; `area` is the size of the line's buffer.
void tidyLineEnd(char* line, int32_t area);

}  // namespace pel
