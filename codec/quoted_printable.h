// Quoted-printable decoding: the decoder of received bodies, fed one line at
// a time in pieces, and the designed decoder of whole texts that the
// designed reader keeps.
#pragma once

#include <cstdint>

namespace pel {

// Quoted-printable as mail readers decode it: "=XX" (either case) is a
// byte, "=" at a line's end joins the next line (a soft line break), "=="
// is "=", and any other '=' stays as it is. It is fed the lines of a body
// in pieces, each piece with at most one line end, at its end: "\r\n",
// "\n", or a CR whose LF comes with the next piece (which then ends there
// too). Zero-initialise to start.
struct QuotedPrintableDecoder {
  // "=" or "=X" at the end of a piece that does not end its line: they
  // need the next piece to be read.
  char pending[3];
  // Decodes one piece of `count` bytes into `out`, which holds at least
  // count + 2 bytes: the decoded bytes, followed by the piece's line end
  // unless the line ended with a soft line break. `lineEnd` is set to the
  // length of that line end (0 when none was written). Returns the length
  // written.
  int32_t decode(const char* piece, int32_t count, char* out, int32_t* lineEnd);
};

// ---- The designed decoder ---------------------------------------------------

// Kept on purpose: only upper-case digits are read, and any other
// character counts as 0.
int hexValueDesigned(char c);
// Decodes a terminated text into `output` (at most as long as the text),
// terminated. "=XX" is a byte; "=" before a CR is a soft line break after
// which the rest gives nothing; an '=' before '"' or '?', or whose next two
// characters are not both present before a CR, LF or the terminator, is
// written as itself. Returns the bytes decoded, terminator not counted.
int32_t decodeQuotedDesigned(const char* input, char* output);

}  // namespace pel
