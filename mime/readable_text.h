// The readable text of a fetched message (integer parameter 123): the first
// text/plain part that is not an attachment, or the first text/html part
// when the message has no such plain part, written beside the message file
// as UTF-8 ("N.txt" or "N.html"). The MIME reader hands it the decoded
// bytes of the part; it converts them from the part's charset and writes
// them out.
#pragma once

#include <cstdint>

#include "frame/log.h"
#include "frame/platform/platform.h"

namespace pel {

// Decoded bytes wait here until a line (or the area) is complete, so that
// a character is converted whole.
constexpr int32_t kTextPiece = 2048;

enum class TextKind : char { None = 0, Plain = 1, Html = 2 };

struct TextRecord {
  // The retrieval writes a text file, beside the message file whose path
  // (without its extension) starts `path` up to `baseLength`.
  char wanted;
  int32_t baseLength;
  // What the text file holds so far, and whether the part being read goes
  // to it.
  TextKind kind;
  char active;
  int32_t handle;  // 0 while no text file is open
  char failed;     // a write, a conversion's or the file's, failed
  char kept;       // the message ended whole: the text file stays
  // Integer parameter 150: the text file is made new and its owner's alone.
  char privateFiles;
  char charset[64];
  // The line end of the last line, held back until the next line shows it
  // is text: the line end before a boundary belongs to the boundary.
  char heldLineEnd[3];
  int32_t pendingUsed;
  char pending[kTextPiece];
  char path[plat::kPathMax + 1];
};

// The message ended whole: its text file stays whatever ends the channel's
// work afterwards (the next retrieval, a close).
void keepReadableText(TextRecord& text);

// Readies the record for a retrieval: no text file (a null `messagePath`),
// or one beside the message file at `messagePath`, whose path may take
// `pathLimit` bytes.
void startReadableText(TextRecord& text, const char* messagePath, int32_t pathLimit);

// A part's body begins: `type` is its content type in lower case and
// `contentType` its whole Content-Type value (for the charset). When it is
// the message's text, the text file is opened (one of HTML is removed for
// a plain text that comes later). False when that file cannot be made.
bool beginTextPart(TextRecord& text, const ChannelLog& log, const char* type,
                   const char* contentType);
// Decoded bytes of the part: as they come (a base64 body), or as a line of
// which the last `lineEnd` bytes are the line end (held back).
bool addText(TextRecord& text, const char* bytes, int32_t count);
bool addTextLine(TextRecord& text, const char* bytes, int32_t count, int32_t lineEnd);
// The part ends: at a boundary (its held line end dropped) or with the
// message (kept). False when the text file could not be written whole.
bool endTextPart(TextRecord& text, bool atBoundary);
// A retrieval that did not reach its end: a text file begun is removed.
void abandonReadableText(TextRecord& text);
// The path of the text file the retrieval wrote, or null.
const char* readableTextPath(const TextRecord& text);

}  // namespace pel
