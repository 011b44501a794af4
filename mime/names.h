// Decoding of the texts that name a received part: encoded words in header
// values ("=?charset?B|Q?text?=") and the parameters of a header
// ("filename=", "filename*=charset'lang'%XX", "filename*0*=" continuations),
// all into UTF-8. Every input is untrusted: the results always fit their
// areas and are terminated.
#pragma once

#include <cstdint>

namespace pel {

// Converts `count` bytes written in `charset` (a MIME charset name, a
// "*language" suffix allowed) to UTF-8 in `out` (`size` bytes, at least 1).
// Bytes that cannot be converted are kept as they are when they already form
// UTF-8, and read as ISO-8859-1 otherwise, so the result is always valid
// UTF-8 unless the input was. Returns the length written.
int32_t textToUtf8(const char* charset, const char* bytes, int32_t count, char* out, int32_t size);

// Decodes every encoded word of a header value of `count` bytes into UTF-8
// in `out`; blanks between two encoded words are dropped, all other text is
// kept (read as UTF-8, or ISO-8859-1 when it is not). Returns the length.
int32_t decodeEncodedWords(const char* text, int32_t count, char* out, int32_t size);

// The value of parameter `name` (lower case, no '*') of a header value such
// as "attachment; filename=...", decoded into UTF-8 in `out`: the extended
// form (with its continuations) when present, else the plain form, unquoted
// and with its encoded words decoded. -1 when the header has no such
// parameter, else the length.
int32_t headerParameter(const char* header, const char* name, char* out, int32_t size);

// The main value of a header such as Content-Type ("multipart/mixed"), in
// lower case and without blanks, into `out`. Returns the length.
int32_t headerMainValue(const char* header, char* out, int32_t size);

// Cuts a UTF-8 text in place to at most `limit` bytes without splitting a
// character.
void cutUtf8(char* text, int32_t limit);

// Whether the `count` bytes are valid UTF-8 (no overlong forms, surrogates
// or values past U+10FFFF), and the length of the UTF-8 sequence at `bytes`
// (at most `count` bytes; 0 when no valid one begins there).
bool isValidUtf8(const char* bytes, int32_t count);
int32_t utf8SequenceLength(const unsigned char* bytes, int32_t count);

}  // namespace pel
