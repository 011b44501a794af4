// Attachments of a sent message and the base64 encoder.
#include "smtp/attach.h"

#include "codec/base64.h"
#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/text.h"
#include "pel32.h"
#include "smtp/data_sink.h"
#include "smtp/modern.h"
#include "smtp/smtp.h"
#include "smtp/smtp_record.h"
#include "smtp/style.h"

namespace pel {
namespace {

struct ImageType {
  const char* extension;
  const char* line;
};
const ImageType kImageTypes[] = {
    {".gif", "Content-type: Image/GIF"},
    {".bmp", "Content-type: Image/BMP"},
    {".tif", "Content-type: Image/TIFF"},
    {".jpg", "Content-type: Image/JPEG"},
};

// A separator set to the terminator separates nothing.
char* findSeparator(const char* text, char separator) {
  return separator != 0 ? findChar(text, separator) : nullptr;
}

// The designed part header lines carry the name as it stands, quoted, each
// formatted as one line of at most 1023 characters (plat::formatText): a
// name too long for that is cut to fit as whole characters with its
// extension, the same in both lines, never inside a character or without
// its closing quote and the line end that closes the part header.
constexpr char kTypeLead[] = "Content-Type: application/octet-stream; name=";
constexpr char kDispositionLead[] = "Content-Disposition: attachment; filename=";
constexpr int32_t kFormattedMost = 1023;
// The longer line's text around the name: its quotes, and the CR LF the
// disposition line carries.
constexpr int32_t kNameRoom = kFormattedMost - (sizeof kTypeLead - 1) - 4;

const char* nameForLine(const char* name, char* area) {
  if (textLength(name) <= kNameRoom) return name;
  cutAnnouncedName(name, kNameRoom, area);
  return area;
}

// Closes the attachment's file and goes on to the next entry, or to the end
// of the data after the last.
void endAttachment(ChannelBlock* b) {
  plat::fileClose(smtpOf(b).fileHandle);
  smtpOf(b).fileHandle = 0;
  if (smtpOf(b).nextAttach[0] != 0) {
    smtpOf(b).attachList = smtpOf(b).nextAttach;
    goTo(b, State::PartDelimiter);
  } else {
    goTo(b, State::EndOfData);
  }
}

}  // namespace

void designedPartType(char* area, int32_t size, const char* name) {
  char fitted[kNameRoom + 1];
  plat::formatText(area, static_cast<size_t>(size), "%s%c%s%c", kTypeLead, quoteChar,
                   nameForLine(name, fitted), quoteChar);
}

void designedPartDisposition(char* area, int32_t size, const char* name) {
  char fitted[kNameRoom + 1];
  plat::formatText(area, static_cast<size_t>(size), "%s%c%s%c\r\n", kDispositionLead, quoteChar,
                   nameForLine(name, fitted), quoteChar);
}

const char* announcedName(const char* entry) {
  const char* name = fileNamePart(entry);
  const char* separator = findSeparator(name, globalParams.pathNameSeparator);
  return separator != nullptr ? separator + 1 : name;
}

const char* imageTypeLine(const ChannelBlock* b, const char* name) {
  const int32_t length = textLength(name);
  if (smtpOf(b).imageTypes == 0 || length <= 4) return nullptr;
  for (const ImageType& type : kImageTypes) {
    if (matchText(name + length - 4, type.extension, 4)) return type.line;
  }
  return nullptr;
}

// ---- States ---------------------------------------------------------------------

// The text, or the previous attachment, always ends with CR LF, so a single
// CR LF before the delimiter is enough: it is always "\r\n--boundary", which
// leaves one empty line between the part before and the delimiter.
int32_t sendPartDelimiter(ChannelBlock* b, uint32_t) {
  return sendDataLineThen(b, State::PartType, "\r\n--%s", outgoingBoundary);
}

int32_t sendPartType(ChannelBlock* b, uint32_t) {
  char* separator = findSeparator(smtpOf(b).attachList, globalParams.listSeparator);
  if (separator != nullptr) {
    *separator = 0;
    smtpOf(b).nextAttach = separator + 1;
  } else {
    smtpOf(b).nextAttach = smtpOf(b).attachList + textLength(smtpOf(b).attachList);
  }
  const char* name = announcedName(smtpOf(b).attachList);
  const char* image = imageTypeLine(b, name);
  if (image != nullptr) return sendDataLineThen(b, State::PartEncoding, "%s", image);
  styleOf(b).partType(b->sendLine, kLineArea - 4, name);
  int32_t r = putDataLine(b);
  if (r == 0) goTo(b, State::PartEncoding);
  return r;
}

int32_t sendPartEncoding(ChannelBlock* b, uint32_t) {
  return sendDataLineThen(b, State::PartDisposition, "Content-Transfer-Encoding: base64");
}

// The line carries its own CR LF, so with the one putLine adds it also ends
// the part header.
int32_t sendPartDisposition(ChannelBlock* b, uint32_t now) {
  styleOf(b).partDisposition(b->sendLine, kLineArea - 4, announcedName(smtpOf(b).attachList));
  int32_t r = putDataLine(b);
  if (r == 0) {
    goTo(b, State::OpenAttachment);
    b->wakeTime = now;
  }
  return r;
}

int32_t openAttachment(ChannelBlock* b, uint32_t) {
  // The file is opened by the path alone: the name part is cut off for the
  // open and put back afterwards, so the entry stays as it was given.
  const char nameSeparator = globalParams.pathNameSeparator;
  char* cut = findSeparator(smtpOf(b).attachList, nameSeparator);
  if (cut != nullptr) *cut = 0;
  logFormat(b, "Opening attachment [%s]\r\n", smtpOf(b).attachList);
  int handle = plat::fileOpenRead(smtpOf(b).attachList);
  if (cut != nullptr) *cut = nameSeparator;
  if (handle <= 0) return failStep(b, handle, kErrCannotOpenFile);
  smtpOf(b).fileHandle = handle;
  startFileRead(&smtpOf(b).sendFile);
  b->waitSocket = 1;
  goTo(b, State::AttachmentLine);
  // Counted for SIZE, a file whose length is known is not read: its base64
  // lines follow from that length alone, and the file is read once, when it
  // is sent.
  if (takeWholeFile(b, handle)) endAttachment(b);
  return 0;
}

namespace {

// One line of the attachment: 1 when it went out, else the result of the
// step.
int32_t sendOneAttachmentLine(ChannelBlock* b, uint32_t now) {
  unsigned char input[kBase64LineBytes];
  // A full line's bytes unless the file ends; a failed read ends the
  // attachment as the end of the file does.
  const int32_t count =
      takeFileBytes(&smtpOf(b).sendFile, smtpOf(b).fileHandle, input, kBase64LineBytes);
  if (count <= 0) {
    endAttachment(b);
    return 0;
  }
  b->fileBytes += count;
  const int32_t length = encodeBase64Line(input, count, b->sendLine) + 2;
  // The data filter needs the line terminated; the log shows it as sent.
  b->sendLine[length] = 0;
  smtpOf(b).encodedBytesSent += length;
  int32_t r = putData(b, b->sendLine, length, kLineArea, Sending::Gathered);
  if (r != 0) return r;
  pace(b, now, static_cast<uint32_t>(globalParams.linePause),
       static_cast<uint32_t>(globalParams.smtpDataLimit));
  waitSocketAfterLine(b);
  return 1;
}

}  // namespace

// One line per step as designed; in fast mode and under the current profile
// the lines the gathered output takes now, within the bounds of a step.
int32_t sendAttachmentLine(ChannelBlock* b, uint32_t now) {
  StepLines taken = {};
  for (;;) {
    const int32_t r = sendOneAttachmentLine(b, now);
    if (r <= 0) return r;
    if (!anotherLineThisStep(b, &taken, kBase64LineBytes / 3 * 4 + 2, nextLineReady(b))) return 0;
  }
}

}  // namespace pel

using namespace pel;

int32_t PELAPI pelEncodeBuffer(const char* source, char* target, int32_t length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
  int32_t total = 0;
  while (length > 0) {
    const int32_t count = length < kBase64LineBytes ? length : kBase64LineBytes;
    const int32_t written = encodeBase64Line(in, count, target) + 2;
    in += count;
    target += written;
    length -= count;
    total += written;
  }
  return total;
}
