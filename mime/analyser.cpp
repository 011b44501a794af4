// The incoming-message analyser. Every line it sees comes from a mail server
// and is untrusted: all reads stay inside the terminated text of `replyText`,
// and every fixed field is filled through a bounded copy.
#include "mime/analyser.h"

#include <cstring>

#include "frame/log.h"
#include "frame/params.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "mime/decoders.h"
#include "mime/reader_record.h"

namespace pel {
namespace {

// A received line, as the retrieval hands it over and as a line source
// gives it, is fewer than this many characters long.
constexpr int32_t kReceiveArea = 1024;
// A boundary line holds "--" and at most this many characters of the value.
constexpr int32_t kBoundaryValueMax = kTextMax - 2;
constexpr int32_t kSavedNamesMax = 514;
constexpr int32_t kSavedNameCut = 64;

bool beginsWith(const char* line, const char* prefix, int32_t n) {
  return matchText(line, prefix, n) != 0;
}

// The text from its n-th character on, or its end when it is shorter; so a
// search "after the first n characters" never starts past the terminator.
char* after(char* text, int32_t n) {
  int32_t length = textLength(text);
  return text + (n < length ? n : length);
}

bool blankLine(const char* line) { return line[0] == '\r'; }

// Copies `count` characters of a value into a boundary field as "--value",
// keeping at most kBoundaryValueMax of them. Returns the field's length.
int32_t recordBoundary(char* field, const char* value, int32_t count) {
  if (count > kBoundaryValueMax) count = kBoundaryValueMax;
  field[0] = '-';
  field[1] = '-';
  int32_t n = 0;
  while (n < count && value[n] != 0) {
    field[2 + n] = value[n];
    ++n;
  }
  field[2 + n] = 0;
  return 2 + n;
}

// Finds a value that stands between double quotes somewhere in `from` (the
// rule of parameterValue). Returns the value's start and sets `end`, or null.
char* quotedValue(char* from, char** end) {
  char* open = findChar(from, '"');
  if (open == nullptr) return nullptr;
  // The closing quote is searched from the second character after the
  // opening one; a quote that ends the text has no second character.
  if (open[1] == 0) return nullptr;
  char* close = findChar(open + 2, '"');
  if (close == nullptr) return nullptr;
  *end = close;
  return open + 1;
}

// Attempts at a free name before an attachment is given up.
constexpr int32_t kFreeNameTries = 999;

// The path with "(k)" put before the extension of its file name: "d/b.txt"
// gives "d/b(2).txt"; a name without an extension (or whose only dot begins
// it, ".profile") gets it at its end. False when that does not fit
// `attachPath`.
bool numberedPath(const char* path, int32_t k, char* area) {
  const char* name = fileNamePart(path);
  const char* dot = nullptr;
  for (const char* p = name + 1; p[-1] != 0 && *p != 0; ++p) {
    if (*p == '.') dot = p;
  }
  const int32_t stem =
      static_cast<int32_t>((dot != nullptr ? dot : name + textLength(name)) - path);
  char suffix[16];
  const int32_t suffixLength = plat::formatText(suffix, sizeof suffix, "(%d)", k);
  if (textLength(path) + suffixLength > kTextMax) return false;
  copyText(area, path, stem);
  appendText(area, suffix, suffixLength);
  appendText(area, path + stem, kTextMax);
  return true;
}

// Creates the attachment file at `path`, or under the first free numbered
// name when a file of that name exists, and leaves the path tried last in
// `attachPath`. Returns the handle, or a value not above 0.
// Mend: an existing file was emptied and replaced: a second attachment of
// the same name in one message, an earlier retrieval's file, or even the
// message file being written.
int createFreeFile(ChannelBlock* b, const char* path) {
  // Names found in modern mail mode are UTF-8, whatever the system's code
  // page; the designed mode's names go to the system as they are.
  int (*const create)(const char*) =
      b->modernMail != 0 ? plat::fileCreateNewUtf8 : plat::fileCreateNew;
  copyText(readerOf(b).attachPath, path, kTextMax);
  int handle = create(path);
  for (int32_t k = 2; handle == plat::kFileExists && k <= kFreeNameTries; ++k) {
    char numbered[kTextField];
    if (!numberedPath(path, k, numbered)) break;
    copyText(readerOf(b).attachPath, numbered, kTextMax);
    handle = create(numbered);
  }
  return handle;
}

// An attachment that was not written whole is removed rather than left
// behind looking saved.
void discardAttachment(ChannelBlock* b) {
  if (b->modernMail != 0) {
    plat::fileRemoveUtf8(readerOf(b).attachPath);
  } else {
    plat::fileRemove(readerOf(b).attachPath);
  }
  logFormat(b, "[Attachment not saved, removed '%s']\r\n", readerOf(b).attachPath);
}

bool separatorChar(char c) { return c == '/' || c == '\\' || c == ':'; }

bool controlChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Removes every control character from a terminated text, in place.
void removeControlChars(char* text) {
  int32_t kept = 0;
  for (int32_t i = 0; text[i] != 0; ++i) {
    if (!controlChar(text[i])) text[kept++] = text[i];
  }
  text[kept] = 0;
}

}  // namespace

// Makes `attachName` a plain file name that stays inside the attachment
// directory. The value was cut at its last separator before it was decoded,
// so a Q- or B-encoded name can decode to a path again ("../../x"); here the
// decoded name is cut once more, from the first character on. A name left
// empty or made of dots only ("." and "..") would name a directory, so it
// becomes "noname".
void makeSafeName(char* name) {
  int32_t start = 0;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (separatorChar(name[i])) start = i + 1;
  }
  if (start > 0) removeChars(name, start);
  // Mend: control characters (ESC, CR and the like) were kept, so that a
  // hostile name could put terminal sequences or line breaks into the file
  // name, the log and the note in the message file.
  removeControlChars(name);
  bool onlyDots = true;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (name[i] != '.') onlyDots = false;
  }
  if (onlyDots) copyText(name, "noname", kTextMax);
}

namespace {

// The file-name part of a B-encoded value: '/' belongs to the base64
// alphabet, so only '\' and ':' cut the text before it is decoded (the
// decoded name is cut at every separator by makeSafeName).
char* base64NamePart(char* value) {
  char* name = value;
  for (int32_t i = 1; value[i] != 0; ++i) {
    if (value[i] == '\\' || value[i] == ':') name = value + i + 1;
  }
  return name;
}

// The encoded-word rule of the top-level header before "MIME-Version: 1.0":
// a Q-encoded "Subject:" or "From" line is written decoded, a B-encoded one
// loses its markers only.
void decodeHeaderWords(ChannelBlock* b, LineSource& in) {
  int kind = encodedWordKind(b->replyText);
  if (kind == kNoEncodedWord) return;
  logText(b, "[ISO8859]\r\n");
  char waiting[5];
  int32_t seen = in.peekWaiting(waiting, sizeof waiting);
  if (seen > 1 && waiting[0] == ' ') joinContinuation(b, in, '=');
  stripEncodedWords(after(b->replyText, 4));
  copyText(b->logLine, b->replyText, kLineArea - 2);
  // Decoding never makes a text longer, so the line fits back in place.
  if (kind == kQEncodedWord) decodeQuoted(b->logLine, b->replyText);
}

int topHeaderLine(ChannelBlock* b, LineSource& in) {
  char* line = b->replyText;
  if (blankLine(line)) {
    readerOf(b).analyserState = kAnalysisOff;
    logText(b, "[Not doing MIME/2]\r\n");
  } else if (beginsWith(line, "Subject:", 8) || beginsWith(line, "From", 4)) {
    decodeHeaderWords(b, in);
  } else if (beginsWith(line, "MIME-Version: 1.0", 17)) {
    readerOf(b).analyserState = kMimeHeader;
    logText(b, "[MIME version found]\r\n");
  }
  if (defineBoundary(b, in)) logText(b, "[Assuming MIME]\r\n");
  return 1;
}

int mimeHeaderLine(ChannelBlock* b, LineSource& in) {
  char* line = b->replyText;
  if (blankLine(line)) {
    if (readerOf(b).partEncoding != kEncodingNone) {
      readerOf(b).analyserState = kPartBody;
      logText(b, "[MIME w/o boundary]\r\n");
      openUnnamedAttachment(b);
    } else {
      readerOf(b).analyserState = kAnalysisOff;
      logText(b, "[Not doing MIME]\r\n");
    }
    return 1;
  }
  if (beginsWith(line, "Subject:", 8) || beginsWith(line, "To:", 3) ||
      beginsWith(line, "From:", 5)) {
    return 1;
  }
  if (defineBoundary(b, in) || parseTransferEncoding(b)) return 0;
  if (parseDisposition(b) || beginsWith(b->replyText, "Content-Type:", 13)) {
    if (parseFileName(b, in)) openAttachment(b);
  }
  return 0;
}

int preambleLine(ChannelBlock* b) {
  isBoundaryLine(b);
  if (readerOf(b).headerEnded == 0 && b->replyText[0] == '\r' && b->replyText[1] == '\n') {
    readerOf(b).headerEnded = 1;
    return 1;
  }
  return 0;
}

int partHeaderLine(ChannelBlock* b, LineSource& in) {
  logText(b, "[Looking for encoding]\r\n");
  if (blankLine(b->replyText)) {
    if (readerOf(b).nestedHeader == 1) return 0;
    readerOf(b).analyserState = kPartBody;
    openUnnamedAttachment(b);
    return 0;
  }
  readerOf(b).nestedHeader = 0;
  if (parseTransferEncoding(b)) return 0;
  if (defineAltBoundary(b, in)) return 0;
  if (beginsWith(b->replyText, "Content-Type: message/rfc822", 28)) {
    readerOf(b).nestedHeader = 1;
    return 0;
  }
  if (parseDisposition(b) || beginsWith(b->replyText, "Content-Type:", 13)) {
    if (parseFileName(b, in)) openAttachment(b);
  }
  return 0;
}

// Writes bytes to the open attachment file; false when not all of them went.
bool writeAttachment(ChannelBlock* b, const char* bytes, int32_t count) {
  if (count <= 0) return true;
  return writeFileBytes(&readerOf(b).attachmentFile, readerOf(b).fileHandle, bytes, count) == count;
}

// The length of the line end ("\r\n" or "\n") that ends `count` bytes, or 0.
int32_t lineEndLength(const char* bytes, int32_t count) {
  if (count >= 2 && bytes[count - 2] == '\r' && bytes[count - 1] == '\n') return 2;
  if (count >= 1 && bytes[count - 1] == '\n') return 1;
  return 0;
}

// Writes the decoded bytes of one line of a text part. Mend: the line end
// of every line was written at once, so that the one before the boundary
// line, which belongs to the boundary, became two bytes of the attachment.
// It is held back now and written only when a further body line follows.
bool writeTextLine(ChannelBlock* b, int32_t count) {
  if (!writeAttachment(b, readerOf(b).heldLineEnd, textLength(readerOf(b).heldLineEnd)))
    return false;
  const int32_t held = lineEndLength(b->logLine, count);
  copyText(readerOf(b).heldLineEnd, b->logLine + count - held, held);
  return writeAttachment(b, b->logLine, count - held);
}

// Decodes one received piece of a base64 body line into `logLine`. Mend: a
// line longer than the receive area arrives in pieces, and each piece was
// decoded alone, so that a group of four characters cut between two pieces
// became wrong bytes. The characters after the last whole group of a piece
// that does not end its line now wait for the next piece.
int32_t decodeBase64Piece(ChannelBlock* b, int32_t length) {
  char joined[kLineArea + sizeof readerOf(b).base64Carry];
  int32_t total = copyText(joined, readerOf(b).base64Carry, sizeof readerOf(b).base64Carry - 1);
  const int32_t room = static_cast<int32_t>(sizeof joined) - 1 - total;
  total += copyText(joined + total, b->replyText, length < room ? length : room);
  readerOf(b).base64Carry[0] = 0;
  if (lineEndLength(joined, total) == 0) {
    // A CR that ends the piece is the first half of the line end.
    const int32_t cr = total > 0 && joined[total - 1] == '\r' ? 1 : 0;
    const int32_t waiting = (total - cr) % 4 + cr;
    copyText(readerOf(b).base64Carry, joined + total - waiting, waiting);
    total -= waiting;
  }
  return decodeBase64Line(joined, total, b->logLine);
}

int partBodyLine(ChannelBlock* b, MessageSink& out) {
  if (isBoundaryLine(b)) {
    readerOf(b).heldLineEnd[0] = 0;
    readerOf(b).base64Carry[0] = 0;
    return finishAttachment(b, out) < 0 ? kLineNotWritten : 0;
  }
  if (readerOf(b).fileHandle == 0) {
    logText(b, "[...text...]\r\n");
    return 1;
  }
  int32_t length = textLength(b->replyText);
  b->fileBytes += length;
  bool written;
  if (readerOf(b).partEncoding == kEncodingBase64) {
    // At most (2049 / 4) * 3 + 4 bytes are written: well inside logLine.
    written = writeAttachment(b, b->logLine, decodeBase64Piece(b, length));
  } else if (readerOf(b).partEncoding == kEncodingQuoted) {
    written = writeTextLine(b, decodeQuoted(b->replyText, b->logLine));
  } else {
    written = writeTextLine(b, copyText(b->logLine, b->replyText, kLineArea - 1));
  }
  // Mend: a failed write was ignored, and the cut file reported as saved.
  // The retrieval now fails, and the file is removed as it ends.
  if (!written) return kLineNotWritten;
  logText(b, "[...decode...]\r\n");
  return 0;
}

}  // namespace

int analyseLine(ChannelBlock* b, LineSource& in, MessageSink& out) {
  switch (readerOf(b).analyserState) {
    case kTopHeader:
      return topHeaderLine(b, in);
    case kMimeHeader:
      return mimeHeaderLine(b, in);
    case kPreamble:
      return preambleLine(b);
    case kPartHeader:
      return partHeaderLine(b, in);
    case kPartBody:
      return partBodyLine(b, out);
    default:
      return 1;
  }
}

int isBoundaryLine(ChannelBlock* b) {
  bool main = readerOf(b).boundaryLength > 0 &&
              beginsWith(b->replyText, readerOf(b).mimeBoundary, readerOf(b).boundaryLength);
  bool alternate = readerOf(b).altBoundaryLength > 0 &&
                   beginsWith(b->replyText, readerOf(b).altBoundary, readerOf(b).altBoundaryLength);
  if (!main && !alternate) return 0;
  readerOf(b).partEncoding = kEncodingNone;
  readerOf(b).analyserState = kPartHeader;
  copyText(readerOf(b).attachName, "incoming.mai", kTextMax);
  logText(b, "[Boundary line found]\r\n");
  return 1;
}

int defineBoundary(ChannelBlock* b, LineSource& in) {
  if (!beginsWith(b->replyText, "Content-Type:", 13)) return 0;
  joinContinuation(b, in, ';');
  joinContinuation(b, in, ';');
  char* end = nullptr;
  char* start = parameterValue(after(b->replyText, 13), "Boundary=", BareValue::NotEmpty, &end);
  if (start == nullptr) return 0;
  readerOf(b).boundaryLength =
      recordBoundary(readerOf(b).mimeBoundary, start, static_cast<int32_t>(end - start));
  readerOf(b).altBoundaryLength = 0;
  readerOf(b).analyserState = kPreamble;
  // A file opened by an earlier header line of this message is not a part's
  // body: it is dropped, not reported.
  if (readerOf(b).fileHandle != 0) {
    closeWrittenFile(&readerOf(b).attachmentFile, readerOf(b).fileHandle);
    readerOf(b).fileHandle = 0;
  }
  logFormat(b, "[MIME boundary defined %d (%s)]\r\n", readerOf(b).boundaryLength,
            readerOf(b).mimeBoundary);
  return 1;
}

int defineAltBoundary(ChannelBlock* b, LineSource& in) {
  if (!beginsWith(b->replyText, "Content-Type: multipart/alternative;", 36) &&
      !beginsWith(b->replyText, "Content-Type: multipart/mixed", 29)) {
    return 0;
  }
  joinContinuation(b, in, ';');
  joinContinuation(b, in, ';');
  char* end = nullptr;
  char* start = parameterValue(after(b->replyText, 29), "Boundary=", BareValue::Refused, &end);
  if (start == nullptr) return 0;
  readerOf(b).altBoundaryLength =
      recordBoundary(readerOf(b).altBoundary, start, static_cast<int32_t>(end - start));
  logFormat(b, "[Alternate MIME boundary defined %d (%s)]\r\n", readerOf(b).altBoundaryLength,
            readerOf(b).altBoundary);
  return 1;
}

int parseTransferEncoding(ChannelBlock* b) {
  if (!beginsWith(b->replyText, "Content-Transfer-Encoding:", 26)) return 0;
  char* rest = after(b->replyText, 26);
  if (findText(rest, "base64") != nullptr) {
    readerOf(b).partEncoding = kEncodingBase64;
    logText(b, "[Encoding is BASE64]\r\n");
  } else if (findText(rest, "quoted-printable") != nullptr) {
    readerOf(b).partEncoding = kEncodingQuoted;
    logText(b, "[Encoding is QUOTED]\r\n");
  } else if (findText(rest, "7bit") != nullptr) {
    readerOf(b).partEncoding = kEncoding7Bit;
    logText(b, "[Encoding is 7-bit]\r\n");
  } else {
    return 0;
  }
  return 1;
}

int parseDisposition(ChannelBlock* b) {
  if (!beginsWith(b->replyText, "Content-Disposition:", 20)) return 0;
  char* found = findText(after(b->replyText, 20), "inline");
  // The search only finds "inline" with at least one character after it.
  if (found != nullptr && found[6] != ';') {
    readerOf(b).nestedHeader = 1;
    logText(b, "[inline]\r\n");
  }
  return 1;
}

int parseFileName(ChannelBlock* b, LineSource& in) {
  if (!joinContinuation(b, in, ';')) {
    char waiting[5];
    int32_t seen = in.peekWaiting(waiting, sizeof waiting);
    if (seen > 1 && waiting[0] == ' ' && waiting[1] != ' ') joinContinuation(b, in, 0);
  }
  int kind = encodedWordKind(after(b->replyText, 13));
  if (kind != kNoEncodedWord) {
    logText(b, "[iso-8859]\r\n");
    joinContinuation(b, in, '=');
    // Written in three pieces: a joined line can be longer than one
    // formatted log line.
    logText(b, "[r:");
    logText(b, b->replyText);
    logText(b, "]\r\n");
    stripEncodedWords(after(b->replyText, 4));
  }
  char* end = nullptr;
  char* start = parameterValue(after(b->replyText, 13), "name=", BareValue::AnyFirstChar, &end);
  if (start == nullptr) return 0;
  // The value is terminated in place while it is used, and the character
  // that ended it is put back afterwards.
  char ending = *end;
  *end = 0;
  char* name = kind == kBEncodedWord ? base64NamePart(start) : fileNamePart(start);
  int32_t length = textLength(name);
  if (kind == kQEncodedWord) {
    // Decoded through logLine, whose room takes any line; the name is then
    // cut to the 128 characters `attachName` holds.
    decodeQuoted(name, b->logLine);
    copyText(readerOf(b).attachName, b->logLine, kTextMax);
  } else if (kind == kBEncodedWord) {
    if (length > 2) {
      int32_t count = decodeBase64(name, b->logLine, length);
      copyText(readerOf(b).attachName, b->logLine, count < kTextMax ? count : kTextMax);
    }
  } else {
    copyText(readerOf(b).attachName, name, kTextMax);
  }
  *end = ending;
  makeSafeName(readerOf(b).attachName);
  logFormat(b, "[Filename='%s']\r\n", readerOf(b).attachName);
  return 1;
}

char* parameterValue(char* text, const char* name, BareValue bare, char** end) {
  char* found = findText(text, name);
  if (found == nullptr) return nullptr;
  char* value = found + textLength(name);
  if (bare == BareValue::Refused || findChar(value, '"') != nullptr) {
    return quotedValue(value, end);
  }
  if (value[0] == 0) return nullptr;
  // An empty boundary is no boundary; a name takes its first character even
  // when that is the line's CR, and then runs to a later one.
  if (bare == BareValue::NotEmpty && value[0] == '\r') return nullptr;
  char* close = findChar(value + 1, '\r');
  if (close == nullptr) return nullptr;
  *end = close;
  return value;
}

void tidyLineEnd(char* line, int32_t area) {
  int32_t length = textLength(line);
  while (length >= 3) {
    char last = line[length - 1];
    if (last != ' ' && last != '\t' && last != '\r' && last != '\n') break;
    line[--length] = 0;
  }
  // The CR LF and the terminator must stay inside the area.
  if (length > area - 3) length = area - 3;
  line[length] = '\r';
  line[length + 1] = '\n';
  line[length + 2] = 0;
}

int joinContinuation(ChannelBlock* b, LineSource& in, char required) {
  char* line = b->replyText;
  tidyLineEnd(line, kLineArea);
  int32_t length = textLength(line) - 2;
  if (length <= 0) return 0;
  if (required != 0 && line[length - 1] != required) return 0;
  // A join is refused when the buffer could not take a whole received line
  // after this one: the continuation line then arrives as a line of its
  // own, and the joined text never passes the end of `replyText`.
  if (length + kReceiveArea > kLineArea) return 0;
  int32_t n = in.takeLine(line + length, kReceiveArea);
  if (n <= 0) {
    // Nothing arrived, or the connection failed: the line keeps its text and
    // its CR LF; the retrieval meets the failure at its next read.
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = 0;
    return 1;
  }
  line[length + n] = 0;
  if (line[length] == ' ') removeChars(line + length, 1);
  return 1;
}

void formatAttachName(const ChannelBlock* b, char* area, int32_t size) {
  if (readerOf(b).numberAttachNames != 0) {
    plat::formatText(area, static_cast<size_t>(size), "%1d-%1s", readerOf(b).attachNumber + 1,
                     readerOf(b).attachName);
  } else {
    copyText(area, readerOf(b).attachName, size - 1);
  }
}

int openAttachment(ChannelBlock* b) {
  logFormat(b, "[AttachDir = '%s']\r\n", readerOf(b).attachDir);
  logFormat(b, "[Filename = '%s']\r\n", readerOf(b).attachName);
  // Built in an area that takes any directory, prefix and name, then
  // refused as a whole when it does not fit `attachPath`: a cut path could
  // lose the name or the separator and name another file.
  // Mend: the separator was always '\', which is not the separator of the
  // path on every platform, so the notes and the log named no real file.
  const char separator = plat::pathSeparator();
  char path[2 * kTextField + 16];
  int32_t length = copyText(path, readerOf(b).attachDir, kTextMax);
  if (length == 0 || (path[length - 1] != '\\' && path[length - 1] != separator)) {
    path[length++] = separator;
    path[length] = 0;
  }
  formatAttachName(b, path + length, static_cast<int32_t>(sizeof path) - length);
  if (readerOf(b).fileHandle != 0) {
    // The part's file is still empty: its header is being read. Asked for
    // by the same name again, it stays as it is, as the designed re-creation
    // would have left it; only another name closes it (leaving it behind).
    if (std::strcmp(path, readerOf(b).attachRequest) == 0) {
      logFormat(b, "[Creating '%s']\r\n", readerOf(b).attachPath);
      return 1;
    }
    closeWrittenFile(&readerOf(b).attachmentFile, readerOf(b).fileHandle);
    readerOf(b).fileHandle = 0;
  }
  readerOf(b).attachRequest[0] = 0;
  if (textLength(path) > kTextMax) {
    readerOf(b).attachPath[0] = 0;
    logFormat(b, "[Cannot open '%s']\r\n", path);
    return 0;
  }
  int handle = createFreeFile(b, path);
  logFormat(b, "[Creating '%s']\r\n", readerOf(b).attachPath);
  if (handle <= 0) {
    logFormat(b, "[Cannot open '%s']\r\n", readerOf(b).attachPath);
    readerOf(b).fileHandle = 0;
    return 0;
  }
  readerOf(b).fileHandle = handle;
  startFileWrite(&readerOf(b).attachmentFile);
  readerOf(b).heldLineEnd[0] = 0;
  readerOf(b).base64Carry[0] = 0;
  copyText(readerOf(b).attachRequest, path, kTextMax);
  return 1;
}

void openUnnamedAttachment(ChannelBlock* b) {
  if (readerOf(b).partEncoding != kEncodingBase64 || readerOf(b).fileHandle != 0 ||
      readerOf(b).saveUnnamedParts == 0) {
    return;
  }
  if (readerOf(b).attachName[0] == 0) copyText(readerOf(b).attachName, "noname", kTextMax);
  openAttachment(b);
}

int finishAttachment(ChannelBlock* b, MessageSink& out, PartEnd end) {
  if (readerOf(b).fileHandle == 0) return 0;
  // At the end of the message no boundary follows: the held line end is
  // the content's own.
  if (end == PartEnd::Message &&
      !writeAttachment(b, readerOf(b).heldLineEnd, textLength(readerOf(b).heldLineEnd))) {
    return -1;
  }
  readerOf(b).heldLineEnd[0] = 0;
  // Mend: the close was not examined; a file whose last bytes did not reach
  // the disk was reported as saved. The bytes still in the write buffer go
  // out with the close, and a failure there is a failed write.
  const int closed = closeWrittenFile(&readerOf(b).attachmentFile, readerOf(b).fileHandle);
  readerOf(b).fileHandle = 0;
  readerOf(b).attachRequest[0] = 0;
  if (closed != 0) {
    discardAttachment(b);
    return -1;
  }
  char note[kTextField + 32];
  int32_t length = plat::formatText(note, sizeof note, "[Attachment saved to %c%s%c]\r\n",
                                    quoteChar, readerOf(b).attachPath, quoteChar);
  const int32_t written = globalParams.noSavedNote == 0 ? out.writeLine(note, length) : 0;
  logText(b, note);
  addSavedName(b);
  ++b->attachmentsSaved;
  ++readerOf(b).attachNumber;
  // The attachment is whole and reported; a note that could not be written
  // still fails the retrieval, whose message file is then incomplete.
  return written < 0 ? -1 : 1;
}

void abandonAttachment(ChannelBlock* b) {
  if (readerOf(b).fileHandle == 0) return;
  dropWrittenFile(&readerOf(b).attachmentFile, readerOf(b).fileHandle);
  readerOf(b).fileHandle = 0;
  readerOf(b).heldLineEnd[0] = 0;
  readerOf(b).attachRequest[0] = 0;
  discardAttachment(b);
}

void addSavedName(ChannelBlock* b) {
  const char* name = fileNamePart(readerOf(b).attachPath);
  int32_t nameLength = textLength(name);
  int32_t listLength = textLength(readerOf(b).savedNames);
  if (listLength + nameLength > kSavedNamesMax) return;
  if (listLength > 0) {
    readerOf(b).savedNames[listLength] = globalParams.listSeparator;
    readerOf(b).savedNames[listLength + 1] = 0;
  }
  appendText(readerOf(b).savedNames, name, kSavedNameCut);
}

}  // namespace pel
