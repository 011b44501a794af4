// The reader of a sent message's text and the designed text lines.
#include "smtp/text_reader.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/hex.h"
#include "frame/file_buffer.h"
#include "frame/params.h"
#include "smtp/smtp_record.h"

namespace pel {
namespace {

constexpr int32_t kReadAhead = 2048;

// Moves the unread bytes to the front and loads more behind them.
void refillBody(ChannelBlock* b, SmtpRecord& s, int32_t available) {
  std::memmove(s.readBuffer, s.readBuffer + s.readPos, static_cast<size_t>(available));
  s.readPos = 0;
  char* area = s.readBuffer + available;
  const int32_t room = kReadAhead - available;
  int32_t count = 0;
  if (s.bodyFromMemory) {
    const char* end =
        static_cast<const char*>(std::memchr(s.messageText, 0, static_cast<size_t>(room)));
    count = end != nullptr ? static_cast<int32_t>(end - s.messageText) : room;
    std::memcpy(area, s.messageText, static_cast<size_t>(count));
    s.messageText += count;
  } else {
    count = takeFileBytes(&s.sendFile, s.fileHandle, area, room);
  }
  // A failed read ends the text as the end of the file does.
  if (count <= 0) {
    s.readEof = 1;
    count = 0;
  }
  b->dataBytes += count;
  s.readLimit = available + count;
  s.readBuffer[s.readLimit] = 0;
}

// The byte `ahead` places after the next, refilling first while no more
// than `limit` bytes are unread; -1 beyond the end of the source.
int peekByte(ChannelBlock* b, SmtpRecord& s, int32_t ahead, int32_t limit) {
  // The buffer is refilled while more than L bytes are still unread, so a
  // line never waits on a read in the middle of its look-ahead (L is at
  // least 2, so the bytes up to two ahead are there after a refill).
  if (!s.readEof) {
    const int32_t available = s.readLimit - s.readPos;
    if (available <= limit) refillBody(b, s, available);
  }
  if (s.readPos + ahead >= s.readLimit) return -1;
  return static_cast<unsigned char>(s.readBuffer[s.readPos + ahead]);
}

// The next source byte (1 to 255), or 0 at the end of the source.
int nextByte(ChannelBlock* b, SmtpRecord& s, int32_t limit) {
  const int c = peekByte(b, s, 0, limit);
  if (c < 0) return 0;
  ++s.readPos;
  return c;
}

// Writes a quoted-printable character; returns the characters written.
int32_t putQuoted(char* out, int c) {
  if (isPrintable(c) && c != '=') {
    out[0] = static_cast<char>(c);
    return 1;
  }
  return writeHexEscape('=', static_cast<unsigned char>(c), out);
}

// The run of printable characters (blank to '~') at the start of the `count`
// bytes at `bytes`, up to the first blank at or after `blankFrom`: its length,
// and whether such a blank ends it. Sixteen bytes are looked at a time where
// the processor compares them so, the rest one at a time.
int32_t plainRun(const unsigned char* bytes, int32_t count, int32_t blankFrom, bool* atBlank) {
  *atBlank = false;
  int32_t at = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tilde = _mm_set1_epi8('~');
  while (count - at >= 16) {
    // Signed: bytes from 0x80 on are below the blank too.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned odd = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpgt_epi8(v, tilde))));
    unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
    if (blankFrom > at)
      blanks = blankFrom - at >= 16 ? 0 : blanks >> (blankFrom - at) << (blankFrom - at);
    if ((odd | blanks) != 0) {
      const int first = __builtin_ctz(odd | blanks);
      *atBlank = (blanks >> first & 1) != 0;
      return at + first;
    }
    at += 16;
  }
#endif
  for (; at < count; ++at) {
    const unsigned char c = bytes[at];
    if (!isPrintable(c)) break;
    if (c == ' ' && at >= blankFrom) {
      *atBlank = true;
      break;
    }
  }
  return at;
}

// Takes a run of characters of an unquoted line straight from the read-ahead
// and returns the line's new length; `*lineEnded` tells that the run took
// the line's end too (its line feed, or the blank that wraps it). Bytes are
// taken only while more than `limit` stay unread (or the text has been read
// whole): then no refill falls due, so the bytes, the reads and the
// statistics are those of one character at a time.
int32_t takePlainRun(SmtpRecord& s, char* target, int32_t length, int32_t limit, int32_t* taken,
                     bool* lineEnded) {
  const bool keepControl = globalParams.keepControlChars != 0;
  const int32_t wrapColumn = globalParams.wrapColumn;
  // Kept in locals: the stores into `target` could otherwise be taken for
  // stores into the record, and every bound read again a byte.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s.readBuffer);
  const int32_t start = s.readPos;
  const int32_t stop = s.readLimit - (s.readEof ? 0 : limit);
  const int32_t longest = limit - 1;
  int32_t pos = start;
  while (pos < stop && length < longest) {
    const int32_t room = stop - pos < longest - length ? stop - pos : longest - length;
    // A blank at or past the wrap column breaks the line: the run ends
    // before it, and the line takes it as its last character.
    const int32_t blankFrom = wrapColumn - 1 - length > 0 ? wrapColumn - 1 - length : 0;
    bool atBlank = false;
    const int32_t run = plainRun(bytes + pos, room, blankFrom, &atBlank);
    std::memcpy(target + length, bytes + pos, static_cast<size_t>(run));
    length += run;
    pos += run;
    if (atBlank) {
      target[length++] = ' ';
      ++pos;
      *lineEnded = true;
      break;
    }
    if (run > 0) continue;
    // Not printable: the line feed ends the line, a CR is dropped, the text
    // ends at a zero byte (or the line does, read from a file), any other
    // byte is a control character.
    const unsigned char c = bytes[pos];
    if (c == 0) break;
    ++pos;
    if (c == '\n') {
      *lineEnded = true;
      break;
    }
    if (c == '\r') continue;
    target[length++] = keepControl ? static_cast<char>(c) : '~';
  }
  *taken += pos - start;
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
  return peekByte(b, smtpOf(b), ahead, lineLimit());
}

void skipBodyBytes(ChannelBlock* b, int32_t count) {
  SmtpRecord& s = smtpOf(b);
  s.readPos = s.readPos + count < s.readLimit ? s.readPos + count : s.readLimit;
}

int nextBodyChar(ChannelBlock* b) { return nextByte(b, smtpOf(b), lineLimit()); }

int32_t nextBodyLine(ChannelBlock* b, char* target) {
  SmtpRecord& s = smtpOf(b);
  const int32_t limit = lineLimit();
  const bool quoted = s.bodyType != 0;
  int32_t length = 0;
  int32_t taken = 0;
  int c;
  for (;;) {
    if (!quoted && s.pendingChar == 0) {
      bool lineEnded = false;
      length = takePlainRun(s, target, length, limit, &taken, &lineEnded);
      if (lineEnded) {
        target[length] = 0;
        return length;
      }
    }
    if (s.pendingChar != 0) {
      c = static_cast<unsigned char>(s.pendingChar);
      s.pendingChar = 0;
    } else {
      c = nextByte(b, s, limit);
    }
    if (c == 0) break;
    ++taken;
    if (c == '\r') continue;
    if (c == '\n') break;
    if (quoted) {
      length += putQuoted(target + length, c);
      // A zero byte read ahead is no character: it is dropped here.
      s.pendingChar = static_cast<char>(nextByte(b, s, limit));
      // A period goes at the end of this piece rather than at the start of
      // the next, where it could read as the end of the data.
      if (length >= limit || (length == limit - 1 && s.pendingChar != '.')) {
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

namespace {

// The lines one line of the text (`count` characters, its CR LF or LF
// left out) makes: it breaks after the first blank at or past the wrap
// column, or at the line limit, whichever comes first, as often as the
// rest is long enough; a break at its very end leaves an empty line to
// the line end that follows.
int64_t linesOfOne(const char* line, int32_t count, bool endsWithLineFeed, int32_t limit) {
  const int32_t wrapColumn = globalParams.wrapColumn;
  int64_t lines = 0;
  int32_t start = 0;
  for (;;) {
    // The last place of a line broken at the limit, and the first place a
    // blank breaks it.
    const int32_t limitAt = start + limit - 1;
    const int32_t blankFrom = wrapColumn > 1 ? start + wrapColumn - 1 : start;
    const int32_t searchEnd = limitAt < count - 1 ? limitAt : count - 1;
    const void* blank =
        blankFrom <= searchEnd
            ? std::memchr(line + blankFrom, ' ', static_cast<size_t>(searchEnd - blankFrom + 1))
            : nullptr;
    int32_t breakAt = -1;
    if (blank != nullptr) {
      breakAt = static_cast<int32_t>(static_cast<const char*>(blank) - line);
    } else if (limitAt <= count - 1) {
      breakAt = limitAt;
    }
    if (breakAt < 0) {
      if (endsWithLineFeed || start < count) ++lines;
      return lines;
    }
    ++lines;
    start = breakAt + 1;
  }
}

}  // namespace

int64_t plainTextSize(const char* text, int32_t length) {
  // A CR is dropped wherever it stands; one right before a LF changes
  // nothing of where lines break, anywhere else it could.
  for (const char* at = text; at < text + length;) {
    const void* cr = std::memchr(at, '\r', static_cast<size_t>(text + length - at));
    if (cr == nullptr) break;
    at = static_cast<const char*>(cr) + 1;
    if (at == text + length || *at != '\n') return -1;
  }
  const int32_t limit = lineLimit();
  int64_t size = 0;
  const char* line = text;
  const char* end = text + length;
  while (line < end) {
    const void* found = std::memchr(line, '\n', static_cast<size_t>(end - line));
    const char* lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
    int32_t count = static_cast<int32_t>(lineEnd - line);
    if (count > 0 && line[count - 1] == '\r') --count;
    size += count + 2 * linesOfOne(line, count, found != nullptr, limit);
    line = found != nullptr ? lineEnd + 1 : end;
  }
  return size;
}

}  // namespace pel
