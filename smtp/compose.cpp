// Composition of a sent message: the header block, the message text and the
// end of data.
#include "smtp/compose.h"

#include <cstdarg>
#include <cstring>

#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/date_line.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/text.h"
#include "smtp/attach.h"
#include "smtp/modern.h"
#include "smtp/smtp.h"
#include "smtp/smtp_record.h"
#include "smtp/style.h"

namespace pel {
namespace {

// "To: " and "CC: ", the names in front of the first item of a list header.
constexpr int32_t kListHeaderNameWidth = 4;

// The Content-Type lines of the text part types 1 to 4.
const char* const kTextTypeLines[] = {
    "Content-Type: text/plain",
    "Content-Type: text/html",
    "Content-Type: text/enriched",
    "Content-Type: text/plain; charset=iso-8859-1",
};

// The optional header states in the order of their numbers: ReplyTo,
// Subject, Cc, then MimeVersion or the end of the block (HeaderEnd). The
// first one after `after` that applies comes next.
StateId headerStateAfter(const ChannelBlock* b, StateId after) {
  if (after < State::ReplyTo && smtpOf(b).replyToAddress[0] != 0) return State::ReplyTo;
  if (after < State::Subject && smtpOf(b).subject != nullptr) return State::Subject;
  if (after < State::Cc && smtpOf(b).ccList != nullptr) return State::Cc;
  return isMultipart(b) || styleOf(b).mimeAlways ? State::MimeVersion : State::HeaderEnd;
}

// Where a header that may need more than one step goes on: at the start of
// its text, or where the last step stopped (`foldCursor`).
const char* foldStart(const ChannelBlock* b, const char* text) {
  return smtpOf(b).foldCursor != nullptr ? smtpOf(b).foldCursor : text;
}

// The area a step composes a modern header in: `sendLine` with room for the
// line end putDataLine adds (no line of a folded header starts with a
// period, so the transparency filter adds nothing to it).
constexpr int32_t kHeaderStepArea = kLineArea - 4;

HeaderFolder headerStep(ChannelBlock* b, const char* name, const char* text) {
  HeaderFolder folder(b->sendLine, kHeaderStepArea);
  if (foldStart(b, text) == text) {
    folder.startHeader(name);
  } else {
    folder.startContinuation();
  }
  return folder;
}

// Sends what a step composed of a long header and moves `foldCursor` to
// `rest`; the header is complete, and the state moves on to `next`, when
// `rest` is the end of the text.
int32_t sendHeaderPiece(ChannelBlock* b, const char* rest, StateId next) {
  int32_t r = putDataLine(b);
  if (r != 0) return r;
  smtpOf(b).foldCursor = rest[0] != 0 ? rest : nullptr;
  if (smtpOf(b).foldCursor == nullptr) goTo(b, next);
  return 0;
}

// Modern mode: a To or CC header, its display texts encoded where needed
// and folded between words and items, as many items per step as fit.
int32_t sendModernListHeader(ChannelBlock* b, const char* name, const char* list, StateId next) {
  const char* cursor = foldStart(b, list);
  HeaderFolder folder = headerStep(b, name, list);
  const char* rest = putAddressItems(folder, list, cursor);
  if (rest == cursor && rest[0] != 0) {
    smtpOf(b).foldCursor = nullptr;
    return failStep(b, 0, kErrHeaderItemTooLong);
  }
  return sendHeaderPiece(b, rest, next);
}

// Modern mode: a From or Reply-To header, the whole text one address item.
int32_t sendModernAddressHeader(ChannelBlock* b, const char* name, const char* text, StateId next) {
  HeaderFolder folder(b->sendLine, kHeaderStepArea);
  folder.startHeader(name);
  putAddressItem(folder, text, text + textLength(text), true);
  int32_t r = putDataLine(b);
  if (r == 0) goTo(b, next);
  return r;
}

const char* textOrEmpty(const char* text) { return text != nullptr ? text : emptyText; }

// The characters an item takes on a folded header line: the header's name
// in front of the first item; a continuation line must begin with a blank,
// so a later item that does not bring its own gets one.
int32_t foldedItemWidth(const char* item, const char* end, bool first) {
  int32_t lead = first ? kListHeaderNameWidth : (isBlank(item[0]) ? 0 : 1);
  return lead + static_cast<int32_t>(end - item);
}

// One physical line of a folded To or CC header into `sendLine`: the items
// from `item` on that fit. Returns where the next line starts (the list's
// terminator when the header is complete), or null when even one item does
// not fit a line (the separator was changed after the list was checked).
const char* composeFoldedLine(ChannelBlock* b, const char* name, const char* list,
                              const char* item) {
  const bool first = item == list;
  int32_t length = 0;
  if (first) {
    length = copyText(b->sendLine, name, kListHeaderNameWidth);
  } else if (!isBlank(item[0])) {
    b->sendLine[length++] = ' ';
  }
  for (bool leading = true; item[0] != 0; leading = false) {
    const char* end = itemEnd(item, globalParams.recipientSeparator);
    const int32_t itemLength = static_cast<int32_t>(end - item);
    if (length + itemLength > kHeaderLineMax) {
      if (leading) return nullptr;
      break;
    }
    std::memcpy(b->sendLine + length, item, static_cast<size_t>(itemLength));
    length += itemLength;
    item = end;
  }
  b->sendLine[length] = 0;
  return item;
}

// Modern mode: "To" and "CC" without the designed names' blank.
int32_t modernListHeader(ChannelBlock* b, const char* name, const char* list, StateId next) {
  char headerName[4];
  copyText(headerName, name, 2);
  return sendModernListHeader(b, headerName, list, next);
}

// A To or CC header, then on to `next`. A header that fits one line goes
// out whole, as formatted. A longer one is folded between items, one
// physical line of at most 998 characters per step, with `foldCursor` at the
// item that starts the next line: cut at the 1024-byte format area, its last
// address would break, in a line no server must take.
int32_t designedListHeader(ChannelBlock* b, const char* name, const char* list, StateId next) {
  if (smtpOf(b).foldCursor == nullptr) {
    if (kListHeaderNameWidth + textLength(list) <= kHeaderLineMax) {
      return sendDataLineThen(b, next, "%s%s", name, list);
    }
    smtpOf(b).foldCursor = list;
  }
  const char* rest = composeFoldedLine(b, name, list, smtpOf(b).foldCursor);
  if (rest == nullptr) {
    smtpOf(b).foldCursor = nullptr;
    return failStep(b, 0, kErrHeaderItemTooLong);
  }
  int32_t r = putDataLine(b);
  if (r != 0) return r;
  smtpOf(b).foldCursor = rest[0] != 0 ? rest : nullptr;
  if (smtpOf(b).foldCursor == nullptr) goTo(b, next);
  return 0;
}

// After the text, the HTML part of the alternative: its part header, then
// its file, read as a message file is.
int32_t startHtmlPart(ChannelBlock* b) {
  SmtpRecord& s = smtpOf(b);
  s.htmlPhase = 2;
  // With inline images the HTML opens a multipart/related part that holds
  // it first, then the images it shows.
  int32_t r = s.inlineList[0] != 0
                  ? putDataFormatted(b,
                                     "\r\n--alt_%s\r\nContent-Type: multipart/related; "
                                     "type=%ctext/html%c; boundary=%crel_%s%c\r\n\r\n--rel_%s\r\n"
                                     "Content-Type: text/html; charset=utf-8\r\n"
                                     "Content-Transfer-Encoding: quoted-printable\r\n",
                                     outgoingBoundary, quoteChar, quoteChar, quoteChar,
                                     outgoingBoundary, quoteChar, outgoingBoundary)
                  : putDataFormatted(b,
                                     "\r\n--alt_%s\r\nContent-Type: text/html; charset=utf-8\r\n"
                                     "Content-Transfer-Encoding: quoted-printable\r\n",
                                     outgoingBoundary);
  if (r != 0) return r;
  resetBodyReader(b);
  s.pendingChar = 0;
  s.bodyFromMemory = 0;
  logFormat(b, "Opening message file [%s]\r\n", s.htmlPath);
  const int handle = plat::fileOpenRead(s.htmlPath);
  if (handle <= 0) return failStep(b, handle, kErrCannotOpenFile);
  s.fileHandle = handle;
  goTo(b, State::FileTextLine);
  return 0;
}

// One text line, from memory or from the file: 1 when it went out (`*sent`
// its length as sent then), else the result of the step.
int32_t sendOneTextLine(ChannelBlock* b, SmtpRecord& s, uint32_t now, int32_t limit,
                        int32_t* sent) {
  char* line = textLineArea(b, s);
  int32_t length = s.style->textLine(b, line);
  if (length < 0) {
    if (!s.bodyFromMemory) {
      plat::fileClose(s.fileHandle);
      s.fileHandle = 0;
    }
    if (s.htmlPhase == 1) return startHtmlPart(b);
    if (s.htmlPhase == 2) {
      s.htmlPhase = 0;
      if (s.inlineList[0] != 0) {
        startInlineImages(b);
        return 0;
      }
      int32_t r = putDataFormatted(b, "\r\n--alt_%s--", outgoingBoundary);
      if (r != 0) return r;
    }
    goTo(b, s.attachList != nullptr ? State::PartDelimiter : State::EndOfData);
    return 0;
  }
  s.textBytesSent += length + 2;
  int32_t r = putTextLine(b, s, line, &length, Sending::Gathered);
  if (r != 0) return r;
  *sent = length;
  pace(b, now, static_cast<uint32_t>(globalParams.linePause), static_cast<uint32_t>(limit));
  waitSocketAfterLine(b);
  return 1;
}

// One text line per step as designed; in fast mode and under the current
// profile the lines the gathered output takes now, within the bounds of a
// step.
int32_t sendTextLine(ChannelBlock* b, uint32_t now, int32_t limit) {
  SmtpRecord& s = smtpOf(b);
  StepLines taken = {};
  for (;;) {
    int32_t sent = 0;
    const int32_t r = sendOneTextLine(b, s, now, limit, &sent);
    if (r <= 0) return r;
    if (!anotherLineThisStep(b, &taken, sent + 2, nextLineReady(b))) return 0;
  }
}

}  // namespace

// In modern mode a text part type alone makes no multipart: the type lines of
// a single text part stand in the message's own header.
bool isMultipart(const ChannelBlock* b) {
  return smtpOf(b).attachList != nullptr || hasAlternative(b) ||
         (smtpOf(b).bodyType != 0 && styleOf(b).textTypeMakesMultipart);
}

bool listFoldsIntoLines(const char* list) {
  for (const char* item = list; item[0] != 0;) {
    const char* end = itemEnd(item, globalParams.recipientSeparator);
    if (foldedItemWidth(item, end, item == list) > kHeaderLineMax) return false;
    item = end;
  }
  return true;
}

// ---- Header block -------------------------------------------------------------

// The designed line names the designed product; an application that sets
// its own text (string parameter 128) is named instead.
int32_t sendMailerLine(ChannelBlock* b, uint32_t) {
  const char* text = smtpOf(b).mailerText;
  if (text[0] == 0) return sendDataLineThen(b, State::Date, "X-Mailer: Korvane Version 3.3");
  return sendDataLineThen(b, State::Date, "X-Mailer: %s", text);
}

namespace {

// A reply header, folded between its identifiers; nothing when its text is
// empty. The text (at most 1023 characters) always fits a step's area.
int32_t putReplyHeader(ChannelBlock* b, const char* name, const char* text) {
  if (text[0] == 0) return 0;
  HeaderFolder folder(b->sendLine, kHeaderStepArea);
  folder.startHeader(name);
  bool first = true;
  for (const char* p = text; *p != 0;) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end != 0 && *end != ' ') ++end;
    if (end > p) {
      folder.put(p, static_cast<int32_t>(end - p),
                 first ? HeaderFolder::Join::Attached : HeaderFolder::Join::Blank);
      first = false;
    }
    p = end;
  }
  return putDataLine(b);
}

}  // namespace

// The Date line (and Message-ID) is made once for each message: a message
// counted for SIZE goes out with the lines it was counted with, so that it
// is exactly as large as declared.
int32_t sendDateLine(ChannelBlock* b, uint32_t) {
  SmtpRecord& s = smtpOf(b);
  if (s.dateLineKept) {
    copyText(b->sendLine, s.keptDateLine, kLineArea - 3);
  } else {
    formatDateLine(b->sendLine, kLineArea, styleOf(b).dateForm);
    if (styleOf(b).messageId) {
      makeMessageId(s.messageId, s.fromAddress);
      const int32_t length = textLength(b->sendLine);
      plat::formatText(b->sendLine + length, static_cast<size_t>(kLineArea - length),
                       "\r\nMessage-ID: %s", s.messageId);
    }
    s.dateLineKept = 1;
    copyText(s.keptDateLine, b->sendLine, static_cast<int32_t>(sizeof s.keptDateLine) - 1);
  }
  int32_t r = putDataLine(b);
  if (r != 0) return r;
  if (styleOf(b).messageId) {
    if ((r = putReplyHeader(b, "In-Reply-To", s.inReplyTo)) != 0) return r;
    if ((r = putReplyHeader(b, "References", s.references)) != 0) return r;
  }
  goTo(b, State::To);
  return 0;
}

int32_t sendToLine(ChannelBlock* b, uint32_t) {
  if (globalParams.omitToLine) {
    goTo(b, State::From);
    return 0;
  }
  return styleOf(b).listHeader(b, "To: ", textOrEmpty(smtpOf(b).toList), State::From);
}

int32_t sendFromLine(ChannelBlock* b, uint32_t) {
  const StateId next = headerStateAfter(b, State::From);
  if (smtpOf(b).fromAddress[0] == 0) {
    goTo(b, next);
    return 0;
  }
  return styleOf(b).addressHeader(b, "From", smtpOf(b).fromAddress, next);
}

int32_t sendReplyToLine(ChannelBlock* b, uint32_t) {
  return styleOf(b).addressHeader(b, "Reply-To", smtpOf(b).replyToAddress,
                                  headerStateAfter(b, State::ReplyTo));
}

namespace {

// Modern mode: the Subject, plain or in encoded words, folded, over as many
// steps as it needs; the extra header lines follow in a step of their own.
int32_t sendModernSubject(ChannelBlock* b, StateId next) {
  if (smtpOf(b).foldCursor != nullptr && smtpOf(b).foldCursor[0] == 0) {
    smtpOf(b).foldCursor = nullptr;
    return sendDataLineThen(b, next, "%s", smtpOf(b).extraHeaders);
  }
  HeaderFolder folder = headerStep(b, "Subject", smtpOf(b).subject);
  const char* rest = putSubject(folder, smtpOf(b).subject, foldStart(b, smtpOf(b).subject));
  int32_t r = putDataLine(b);
  if (r != 0) return r;
  if (rest[0] != 0 || smtpOf(b).extraHeaders != nullptr) {
    smtpOf(b).foldCursor = rest;
  } else {
    smtpOf(b).foldCursor = nullptr;
    goTo(b, next);
  }
  return 0;
}

int32_t designedSubject(ChannelBlock* b, StateId next) {
  if (smtpOf(b).extraHeaders == nullptr)
    return sendDataLineThen(b, next, "Subject: %s", smtpOf(b).subject);
  int32_t r = putDataFormatted(b, "Subject: %s", smtpOf(b).subject);
  if (r != 0) return r;
  return sendDataLineThen(b, next, "%s", smtpOf(b).extraHeaders);
}

int32_t designedAddressHeader(ChannelBlock* b, const char* name, const char* text, StateId next) {
  return sendDataLineThen(b, next, "%s: %s", name, text);
}

}  // namespace

// The extra header lines travel with the subject: without a subject they are
// not sent.
int32_t sendSubjectLines(ChannelBlock* b, uint32_t) {
  return styleOf(b).subject(b, headerStateAfter(b, State::Subject));
}

// No header ever names the BCC list.
int32_t sendCcLine(ChannelBlock* b, uint32_t) {
  return styleOf(b).listHeader(b, "CC: ", smtpOf(b).ccList, headerStateAfter(b, State::Cc));
}

int32_t sendMimeVersion(ChannelBlock* b, uint32_t) {
  return sendDataLineThen(b, State::MultipartType, "MIME-Version: 1.0");
}

// A modern message without attachments or a text part type is a single
// text part: its type and encoding lines stand in the message's header.
int32_t sendMultipartType(ChannelBlock* b, uint32_t) {
  if (!isMultipart(b)) {
    const char* encoding =
        bodyEncodingLength != 0 ? bodyEncodingLine : "Content-Transfer-Encoding: quoted-printable";
    return sendDataLineThen(b, State::HeaderEnd, "%s\r\n%s", modernTextTypeLine(b), encoding);
  }
  return sendDataLineThen(b, State::HeaderEnd, "%s%c%s%c",
                          "Content-Type: multipart/mixed; boundary=", quoteChar, outgoingBoundary,
                          quoteChar);
}

// The empty line goes out as bare bytes: `sendLine` stays empty, so the log
// shows no line for it.
int32_t endHeaderBlock(ChannelBlock* b, uint32_t) {
  char emptyLine[] = "\r\n";
  int32_t r = putData(b, emptyLine, 2, sizeof emptyLine);
  if (r != 0) return r;
  goTo(b, isMultipart(b) ? State::TextDelimiter : State::TextStart);
  return 0;
}

int32_t sendTextDelimiter(ChannelBlock* b, uint32_t) {
  return sendDataLineThen(b, State::TextType, "--%s", outgoingBoundary);
}

int32_t sendTextType(ChannelBlock* b, uint32_t) { return styleOf(b).textType(b); }

namespace {

// With the HTML alternative the text part opens a multipart/alternative
// part of its own, whose boundary no line of the outer one can begin.
int32_t modernTextType(ChannelBlock* b) {
  if (hasAlternative(b)) {
    smtpOf(b).htmlPhase = 1;
    return sendDataLineThen(b, State::TextEncoding,
                            "Content-Type: multipart/alternative; boundary=%calt_%s%c\r\n\r\n"
                            "--alt_%s\r\nContent-Type: text/plain; charset=utf-8",
                            quoteChar, outgoingBoundary, quoteChar, outgoingBoundary);
  }
  return sendDataLineThen(b, State::TextEncoding, "%s", modernTextTypeLine(b));
}

int32_t designedTextType(ChannelBlock* b) {
  if (smtpOf(b).bodyType >= 1 && smtpOf(b).bodyType <= 4) {
    return sendDataLineThen(b, State::TextEncoding, "%s", kTextTypeLines[smtpOf(b).bodyType - 1]);
  }
  if (smtpOf(b).bodyType == 9) return sendDataLineThen(b, State::TextEncoding, "%s", bodyTypeLine);
  // Type 0 (and any unknown type) has no transfer-encoding line: its empty
  // line follows at once.
  return sendDataLineThen(b, State::TextStart, "%s\r\n", "Content-Type: text/plain");
}

}  // namespace

int32_t sendTextEncoding(ChannelBlock* b, uint32_t) {
  const char* line =
      bodyEncodingLength != 0 ? bodyEncodingLine : "Content-Transfer-Encoding: quoted-printable";
  return sendDataLineThen(b, State::TextStart, "%s\r\n", line);
}

// ---- Message text -------------------------------------------------------------

// A message text that begins with '@' names the file that holds the text.
int32_t startText(ChannelBlock* b, uint32_t) {
  resetBodyReader(b);
  smtpOf(b).readyInHeader = 1;
  smtpOf(b).readySkipping = 0;
  goTo(b, smtpOf(b).messageText[0] == '@' ? State::OpenMessageFile : State::MemoryText);
  return 0;
}

int32_t startMemoryText(ChannelBlock* b, uint32_t) {
  smtpOf(b).pendingChar = 0;
  smtpOf(b).bodyFromMemory = 1;
  // The designed unquoted lines follow from where the text's line ends and
  // blanks fall: a sink that only counts them need not read it.
  if (styleOf(b).textLine == nextBodyLine && smtpOf(b).bodyType == 0) takeWholeText(b);
  goTo(b, State::MemoryTextLine);
  return 0;
}

int32_t sendMemoryTextLine(ChannelBlock* b, uint32_t now) {
  return sendTextLine(b, now, globalParams.sendDataLimit);
}

int32_t openMessageFile(ChannelBlock* b, uint32_t) {
  const char* name = smtpOf(b).messageText + 1;
  smtpOf(b).pendingChar = 0;
  smtpOf(b).bodyFromMemory = 0;
  logFormat(b, "Opening message file [%s]\r\n", name);
  int handle = plat::fileOpenRead(name);
  if (handle <= 0) return failStep(b, handle, kErrCannotOpenFile);
  smtpOf(b).fileHandle = handle;
  goTo(b, State::FileTextLine);
  return 0;
}

int32_t sendFileTextLine(ChannelBlock* b, uint32_t now) {
  return sendTextLine(b, now, globalParams.replyLimit);
}

// ---- End of data ----------------------------------------------------------------

namespace {

// Modern mode: the closing delimiter gets a line break of its own before it,
// so the text's last line break stays the text's; and the end-of-data line
// follows the last line directly, so a single text part ends where its text
// does.
int32_t sendModernEndOfData(ChannelBlock* b, uint32_t now) {
  if (isMultipart(b)) {
    plat::formatText(b->sendLine, sizeof b->sendLine, "\r\n--%s--", outgoingBoundary);
    int32_t r = putDataLine(b, Sending::Gathered);
    if (r != 0) return r;
  }
  copyText(b->sendLine, ".", 1);
  static constexpr char kEndOfData[] = ".\r\n";
  int32_t r = putEndOfData(b, kEndOfData, sizeof kEndOfData - 1);
  if (r != 0) return r;
  paceReply(b, now);
  goTo(b, State::FinalReply);
  return 0;
}

int32_t designedEndOfData(ChannelBlock* b, uint32_t now) {
  if (isMultipart(b)) {
    plat::formatText(b->sendLine, sizeof b->sendLine, "--%s--\r\n", outgoingBoundary);
    int32_t r = putDataLine(b, Sending::Gathered);
    if (r != 0) return r;
  }
  // The end-of-data line is the one line whose period after a line break
  // must reach the server as it stands: it alone bypasses the filter. It
  // goes out with everything gathered before it, ahead of the final reply.
  copyText(b->sendLine, "\r\n.", 3);
  static constexpr char kEndOfData[] = "\r\n.\r\n";
  int32_t r = putEndOfData(b, kEndOfData, sizeof kEndOfData - 1);
  if (r != 0) return r;
  paceReply(b, now);
  goTo(b, State::FinalReply);
  return 0;
}

// The next line of a ready message as it stands: a lone LF ends it as CR LF
// does; in its header, the lines of a Bcc header are left out.
int32_t readyLine(ChannelBlock* b, char* target) {
  SmtpRecord& s = smtpOf(b);
  for (;;) {
    if (peekBodyByte(b, 0) < 0) return -1;
    int32_t length = 0;
    int high = 0;
    bool zero = false;
    while (length < kMaxLineLimit) {
      const int c = peekBodyByte(b, 0);
      if (c < 0) break;
      skipBodyBytes(b, 1);
      if (c == '\n') break;
      if (c == '\r' && peekBodyByte(b, 0) == '\n') continue;
      high |= c;
      zero = zero || c == 0;
      target[length++] = static_cast<char>(c);
    }
    target[length] = 0;
    // A zero byte ends what goes out of the line: the length given is the
    // text's up to it.
    const int32_t sent = zero ? textLength(target) : length;
    // What the line needs of the server is noted as it is read, so that the
    // reading that counts the message also tells what "MAIL FROM" asks for.
    const char needs = (high & 0x80) == 0 ? 0
                       : s.readyInHeader  ? kNeeds8Bit | kNeedsUtf8Header
                                          : kNeeds8Bit;
    if (!s.readyInHeader) {
      s.readyNeeds |= needs;
      return sent;
    }
    if (length == 0) {
      s.readyInHeader = 0;
    } else if (target[0] != ' ' && target[0] != '\t') {
      s.readySkipping = length >= 4 && matchText(target, "Bcc:", 4) ? 1 : 0;
    }
    if (!s.readySkipping) {
      s.readyNeeds |= needs;
      return sent;
    }
  }
}

bool modernListFits(const char* list) {
  return listFoldsIntoLines(list) && listFitsModernSteps(list);
}

const MessageStyle kDesignedStyle = {
    State::XMailer,
    false,
    true,
    DateForm::Designed,
    false,
    false,
    listFoldsIntoLines,
    designedListHeader,
    designedAddressHeader,
    designedSubject,
    designedTextType,
    nextBodyLine,
    designedPartType,
    designedPartDisposition,
    designedEndOfData,
};

const MessageStyle kModernStyle = {
    State::XMailer,
    true,
    false,
    DateForm::Standard,
    true,
    true,
    modernListFits,
    modernListHeader,
    sendModernAddressHeader,
    sendModernSubject,
    modernTextType,
    nextQuotedPrintableLine,
    composeAttachmentType,
    composeAttachmentDisposition,
    sendModernEndOfData,
};

// A ready message starts with its own first line, and is its text alone.
const MessageStyle kReadyStyle = {
    State::TextStart,
    false,
    false,
    DateForm::Standard,
    false,
    false,
    listFoldsIntoLines,
    designedListHeader,
    designedAddressHeader,
    designedSubject,
    designedTextType,
    readyLine,
    designedPartType,
    designedPartDisposition,
    sendModernEndOfData,
};

}  // namespace

const MessageStyle* chooseStyle(const ChannelBlock* b) {
  if (smtpOf(b).readyMessage) return &kReadyStyle;
  return b->modernMail ? &kModernStyle : &kDesignedStyle;
}

int32_t sendEndOfData(ChannelBlock* b, uint32_t now) { return styleOf(b).endOfData(b, now); }

int32_t readFinalReply(ChannelBlock* b, uint32_t) {
  // Whatever the server said before the end-of-data line had all gone out
  // answers something else: the message is not known to be taken, and the
  // session is out of step.
  if (inputCameBeforeEnd(b)) {
    logText(b, "Input before the end of the data was sent: the message is not taken\r\n");
    return failStep(b, 0, kErrReplyBeforeDataEnd);
  }
  if (!waitReadable(b, sendingOf(b).finalReplyWaitMs)) return awaitInput(b);
  // The strict rule, as for the envelope replies; and only a completion
  // reply (2xx) means the message was taken: a 3xx here answers "DATA", not
  // the data.
  int32_t r = readSmtpReply(b, ReplyRule::Strict);
  if (r == kReplyPending) return 0;
  if (r == 0 && (b->replyCode < 200 || b->replyCode > 299)) r = kErrSmtpError;
  if (r < 0) return failStep(b, 0, r);
  goTo(b, State::Idle);
  return 0;
}

}  // namespace pel
