// The reader of a sent message's text and the designed text lines.
#include "smtp/text_reader.h"

#include <cstring>

#include "codec/hex.h"
#include "frame/file_buffer.h"
#include "frame/params.h"
#include "smtp/smtp_record.h"

namespace pel {
namespace {

constexpr int32_t kReadAhead = 2048;

// Moves the unread bytes to the front and loads more behind them.
void refillBody(ChannelBlock* b, int32_t available) {
  std::memmove(smtpOf(b).readBuffer, smtpOf(b).readBuffer + smtpOf(b).readPos,
               static_cast<size_t>(available));
  smtpOf(b).readPos = 0;
  char* area = smtpOf(b).readBuffer + available;
  const int32_t room = kReadAhead - available;
  int32_t count = 0;
  if (smtpOf(b).bodyFromMemory) {
    const char* end =
        static_cast<const char*>(std::memchr(smtpOf(b).messageText, 0, static_cast<size_t>(room)));
    count = end != nullptr ? static_cast<int32_t>(end - smtpOf(b).messageText) : room;
    std::memcpy(area, smtpOf(b).messageText, static_cast<size_t>(count));
    smtpOf(b).messageText += count;
  } else {
    count = takeFileBytes(&smtpOf(b).sendFile, smtpOf(b).fileHandle, area, room);
  }
  // A failed read ends the text as the end of the file does.
  if (count <= 0) {
    smtpOf(b).readEof = 1;
    count = 0;
  }
  b->dataBytes += count;
  smtpOf(b).readLimit = available + count;
  smtpOf(b).readBuffer[smtpOf(b).readLimit] = 0;
}

// Writes a quoted-printable character; returns the characters written.
int32_t putQuoted(char* out, int c) {
  if (isPrintable(c) && c != '=') {
    out[0] = static_cast<char>(c);
    return 1;
  }
  return writeHexEscape('=', static_cast<unsigned char>(c), out);
}

// Takes a run of characters of an unquoted line straight from the read-ahead
// and returns the line's new length. Only characters that neither end nor
// break the line are taken, and only while more than `limit` bytes stay
// unread (or the text has been read whole): then no refill falls due, so the
// bytes, the reads and the statistics are those of one character at a time.
int32_t takePlainRun(ChannelBlock* b, char* target, int32_t length, int32_t limit, int32_t* taken) {
  SmtpRecord& s = smtpOf(b);
  const int32_t keepUnread = s.readEof ? 0 : limit;
  const bool keepControl = globalParams.keepControlChars != 0;
  const int32_t wrapColumn = globalParams.wrapColumn;
  int32_t pos = s.readPos;
  while (s.readLimit - pos > keepUnread && length + 1 < limit) {
    const unsigned char c = static_cast<unsigned char>(s.readBuffer[pos]);
    if (c == 0 || c == '\r' || c == '\n') break;
    if (c == ' ' && length + 1 >= wrapColumn) break;
    target[length++] = keepControl || isPrintable(c) ? static_cast<char>(c) : '~';
    ++pos;
  }
  *taken += pos - s.readPos;
  s.readPos = pos;
  return length;
}

}  // namespace

// The longest line the mail standards allow is 998 characters; with that
// bound a quoted-printable line (at most L + 2 characters, an extra leading
// period and CR LF) always fits `sendLine`, and the read-ahead keeps more than
// L bytes of its 2048. Below 2 a soft-broken line could hold no character.
int32_t lineLimit() {
  const int32_t limit = globalParams.wrapLength;
  if (limit < kMinLineLimit) return kMinLineLimit;
  return limit > kMaxLineLimit ? kMaxLineLimit : limit;
}

bool isPrintable(int c) { return c >= 0x20 && c <= 0x7E; }

// ---- The text reader ----------------------------------------------------------

void resetBodyReader(ChannelBlock* b) {
  smtpOf(b).readEof = 0;
  smtpOf(b).readPos = 0;
  smtpOf(b).readLimit = 0;
  startFileRead(&smtpOf(b).sendFile);
}

int peekBodyByte(ChannelBlock* b, int32_t ahead) {
  // The buffer is refilled while more than L bytes are still unread, so a
  // line never waits on a read in the middle of its look-ahead (L is at
  // least 2, so the bytes up to two ahead are there after a refill).
  if (!smtpOf(b).readEof) {
    const int32_t available = smtpOf(b).readLimit - smtpOf(b).readPos;
    if (available <= lineLimit()) refillBody(b, available);
  }
  if (smtpOf(b).readPos + ahead >= smtpOf(b).readLimit) return -1;
  return static_cast<unsigned char>(smtpOf(b).readBuffer[smtpOf(b).readPos + ahead]);
}

void skipBodyBytes(ChannelBlock* b, int32_t count) {
  smtpOf(b).readPos = smtpOf(b).readPos + count < smtpOf(b).readLimit ? smtpOf(b).readPos + count
                                                                      : smtpOf(b).readLimit;
}

int nextBodyChar(ChannelBlock* b) {
  const int c = peekBodyByte(b, 0);
  if (c < 0) return 0;
  skipBodyBytes(b, 1);
  return c;
}

int32_t nextBodyLine(ChannelBlock* b, char* target) {
  const int32_t limit = lineLimit();
  const bool quoted = smtpOf(b).bodyType != 0;
  int32_t length = 0;
  int32_t taken = 0;
  int c;
  for (;;) {
    if (!quoted && smtpOf(b).pendingChar == 0) {
      length = takePlainRun(b, target, length, limit, &taken);
    }
    if (smtpOf(b).pendingChar != 0) {
      c = static_cast<unsigned char>(smtpOf(b).pendingChar);
      smtpOf(b).pendingChar = 0;
    } else {
      c = nextBodyChar(b);
    }
    if (c == 0) break;
    ++taken;
    if (c == '\r') continue;
    if (c == '\n') break;
    if (quoted) {
      length += putQuoted(target + length, c);
      // A zero byte read ahead is no character: it is dropped here.
      smtpOf(b).pendingChar = static_cast<char>(nextBodyChar(b));
      // A period goes at the end of this piece rather than at the start of
      // the next, where it could read as the end of the data.
      if (length >= limit || (length == limit - 1 && smtpOf(b).pendingChar != '.')) {
        target[length++] = '=';
        break;
      }
    } else {
      target[length++] =
          globalParams.keepControlChars || isPrintable(c) ? static_cast<char>(c) : '~';
      if (length >= globalParams.wrapColumn && c == ' ') break;
      if (length >= limit) break;
    }
  }
  target[length] = 0;
  if (taken == 0 && c == 0) return -1;
  // A line that begins with a period gets its second one on the way out,
  // from the transparency filter all message data passes.
  return length;
}

}  // namespace pel
