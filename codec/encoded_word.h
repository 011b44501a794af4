// RFC 2047 encoded words ("=?charset?B?text?=" and "=?charset?Q?text?="):
// finding one in a header value and decoding its text into the bytes it
// carries. What those bytes mean in their charset is for the caller.
#pragma once

#include <cstdint>

#include "codec/base64.h"

namespace pel {

// An encoded word as it stands in a header value.
struct EncodedWord {
  char charset[64];  // cut to 63 characters
  char kind;         // 'b' or 'q'
  const char* text;  // the encoded text, inside the value
  int32_t textLength;
  int32_t length;  // of the whole word
};

// Whether an encoded word begins at `text` (`count` bytes): "=?", a charset
// of at least one character, "?", B or Q in either case, "?", a text without
// blanks, and "?=". Fills `word` when one does.
bool parseEncodedWord(const char* text, int32_t count, EncodedWord* word);

// The text of an encoded word decoded in pieces: the B kind as the lenient
// base64 decoder reads it, the Q kind with '_' for a space and "=XX" (either
// case) for a byte; an '=' that does not begin such an escape stays as it
// is. Start with start(), feed with decode() and end with finish().
struct EncodedWordText {
  char kind;
  Base64Decoder base64;
  char pending[3];  // the start of a Q escape at the end of a piece
  void start(char wordKind);
  // Decodes `count` characters into `out`, which holds at least count + 2
  // bytes. Returns the bytes written.
  int32_t decode(const char* text, int32_t count, char* out);
  // Writes what waits at the end of the text (an escape left incomplete,
  // as it stands) into `out` (2 bytes). Returns the bytes written.
  int32_t finish(char* out);
};

}  // namespace pel
