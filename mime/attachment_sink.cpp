// The attachment files of a fetched message. Every name comes from a mail
// server and is untrusted: every path is built in an area that takes it
// whole, and refused when it does not fit its field.
#include "mime/attachment_sink.h"

#include <cstring>

#include "frame/params.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "mime/reader_record.h"

namespace pel {
namespace {

constexpr int32_t kSavedNameCut = 64;
// Attempts at a free name before an attachment is given up.
constexpr int32_t kFreeNameTries = 999;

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

// The path with "(k)" put before the extension of its file name: "d/b.txt"
// gives "d/b(2).txt"; a name without an extension (or whose only dot begins
// it, ".profile") gets it at its end. False when that does not fit a path
// field.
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

}  // namespace

// The value was cut at its last separator before it was decoded, so a Q- or
// B-encoded name can decode to a path again ("../../x"); here the decoded
// name is cut once more, from the first character on. Control characters
// (ESC, CR and the like) would put terminal sequences or line breaks into
// the file name, the log and the note. A name left empty or made of dots
// only ("." and "..") would name a directory.
void makeSafeName(char* name) {
  int32_t start = 0;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (separatorChar(name[i])) start = i + 1;
  }
  if (start > 0) removeChars(name, start);
  removeControlChars(name);
  bool onlyDots = true;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (name[i] != '.') onlyDots = false;
  }
  if (onlyDots) copyText(name, "noname", kTextMax);
}

AttachmentSink::AttachmentSink(ReaderContext& c)
    : AttachmentSink(c.record, c.log, c.counters.attachmentsSaved) {}

void startAttachments(AttachmentRecord& record, const char* attachDir, bool utf8Names) {
  copyText(record.attachDir, attachDir, kTextMax);
  record.savedNames[0] = 0;
  record.heldLineEnd[0] = 0;
  record.utf8Names = utf8Names ? 1 : 0;
}

void AttachmentSink::formatName(char* area, int32_t size) const {
  if (r_.numberAttachNames != 0) {
    plat::formatText(area, static_cast<size_t>(size), "%1d-%1s", r_.attachNumber + 1,
                     r_.attachName);
  } else {
    copyText(area, r_.attachName, size - 1);
  }
}

// Creates the file at `path`, or under the first free numbered name when a
// file of that name exists (a second attachment of the same name in one
// message, an earlier retrieval's file, or even the message file being
// written), and leaves the path tried last in `attachPath`. Returns the
// handle, or a value not above 0.
int AttachmentSink::createFreeFile(const char* path) {
  int (*const create)(const char*) =
      r_.utf8Names != 0 ? plat::fileCreateNewUtf8 : plat::fileCreateNew;
  copyText(r_.attachPath, path, kTextMax);
  int handle = create(path);
  for (int32_t k = 2; handle == plat::kFileExists && k <= kFreeNameTries; ++k) {
    char numbered[kTextField];
    if (!numberedPath(path, k, numbered)) break;
    copyText(r_.attachPath, numbered, kTextMax);
    handle = create(numbered);
  }
  return handle;
}

FileOpen AttachmentSink::open() {
  logFormat(log_, "[AttachDir = '%s']\r\n", r_.attachDir);
  logFormat(log_, "[Filename = '%s']\r\n", r_.attachName);
  // Built in an area that takes any directory, prefix and name, then
  // refused as a whole when it does not fit `attachPath`: a cut path could
  // lose the name or the separator and name another file. The separator is
  // the system's, so that the notes and the log name the real file.
  const char separator = plat::pathSeparator();
  char path[2 * kTextField + 16];
  int32_t length = copyText(path, r_.attachDir, kTextMax);
  if (length == 0 || (path[length - 1] != '\\' && path[length - 1] != separator)) {
    path[length++] = separator;
    path[length] = 0;
  }
  formatName(path + length, static_cast<int32_t>(sizeof path) - length);
  if (r_.fileHandle != 0) {
    // The part's file is still empty: its header is being read. Asked for
    // by the same name again, it stays as it is, as the designed re-creation
    // would have left it; only another name closes it (leaving it behind).
    if (std::strcmp(path, r_.attachRequest) == 0) {
      logFormat(log_, "[Creating '%s']\r\n", r_.attachPath);
      return FileOpen::Kept;
    }
    closeUnreported();
  }
  r_.attachRequest[0] = 0;
  if (textLength(path) > kTextMax) {
    r_.attachPath[0] = 0;
    logFormat(log_, "[Cannot open '%s']\r\n", path);
    return FileOpen::Refused;
  }
  const int handle = createFreeFile(path);
  logFormat(log_, "[Creating '%s']\r\n", r_.attachPath);
  if (handle <= 0) {
    logFormat(log_, "[Cannot open '%s']\r\n", r_.attachPath);
    r_.fileHandle = 0;
    return FileOpen::Refused;
  }
  r_.fileHandle = handle;
  startFileWrite(&r_.attachmentFile);
  r_.heldLineEnd[0] = 0;
  copyText(r_.attachRequest, path, kTextMax);
  return FileOpen::Created;
}

bool AttachmentSink::write(const char* bytes, int32_t count) {
  if (count <= 0) return true;
  given_ += count;
  return writeFileBytes(&r_.attachmentFile, r_.fileHandle, bytes, count) == count;
}

bool AttachmentSink::writeLine(const char* bytes, int32_t count, int32_t lineEnd) {
  if (!write(r_.heldLineEnd, textLength(r_.heldLineEnd))) return false;
  copyText(r_.heldLineEnd, bytes + count - lineEnd, lineEnd);
  return write(bytes, count - lineEnd);
}

void AttachmentSink::closeUnreported() {
  closeWrittenFile(&r_.attachmentFile, r_.fileHandle);
  r_.fileHandle = 0;
}

// A file that was not written whole is removed rather than left behind
// looking saved.
void AttachmentSink::discard() {
  if (r_.utf8Names != 0) {
    plat::fileRemoveUtf8(r_.attachPath);
  } else {
    plat::fileRemove(r_.attachPath);
  }
  logFormat(log_, "[Attachment not saved, removed '%s']\r\n", r_.attachPath);
}

int AttachmentSink::finish(MessageSink& notes, PartEnd end) {
  if (r_.fileHandle == 0) return 0;
  // At the end of the message no boundary follows: the held line end is
  // the content's own.
  if (end == PartEnd::Message && !write(r_.heldLineEnd, textLength(r_.heldLineEnd))) return -1;
  r_.heldLineEnd[0] = 0;
  // The bytes still in the write buffer go out with the close, and a
  // failure there is a failed write: the file is not reported as saved.
  const int closed = closeWrittenFile(&r_.attachmentFile, r_.fileHandle);
  r_.fileHandle = 0;
  r_.attachRequest[0] = 0;
  if (closed != 0) {
    discard();
    return -1;
  }
  char note[kTextField + 32];
  const int32_t length = plat::formatText(note, sizeof note, "[Attachment saved to %c%s%c]\r\n",
                                          quoteChar, r_.attachPath, quoteChar);
  const int32_t written = globalParams.noSavedNote == 0 ? notes.writeLine(note, length) : 0;
  logText(log_, note);
  addSavedName();
  ++attachmentsSaved_;
  ++r_.attachNumber;
  // The attachment is whole and reported; a note that could not be written
  // still fails the retrieval, whose message file is then incomplete.
  return written < 0 ? -1 : 1;
}

void AttachmentSink::abandon() {
  if (r_.fileHandle == 0) return;
  dropWrittenFile(&r_.attachmentFile, r_.fileHandle);
  r_.fileHandle = 0;
  r_.heldLineEnd[0] = 0;
  r_.attachRequest[0] = 0;
  discard();
}

void AttachmentSink::addSavedName() {
  const char* name = fileNamePart(r_.attachPath);
  const int32_t nameLength = textLength(name);
  const int32_t listLength = textLength(r_.savedNames);
  if (listLength + nameLength > kSavedNamesMax) return;
  if (listLength > 0) {
    r_.savedNames[listLength] = globalParams.listSeparator;
    r_.savedNames[listLength + 1] = 0;
  }
  appendText(r_.savedNames, name, kSavedNameCut);
}

}  // namespace pel
