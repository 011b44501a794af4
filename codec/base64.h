// Base64: the encoder of the texts of login exchanges, encoded words and the
// lines of attachments sent; the decoder of received bodies and encoded
// words, fed in pieces; and the designed decoder that the designed reader
// and pelDecodeBuffer keep. The digit table the decoders read is in
// codec/base64_digits.h.
#pragma once

#include <cstdint>

namespace pel {

// ---- Encoding ---------------------------------------------------------------

// Bytes of one base64 line of an attachment: 57 in, 76 characters out.
constexpr int32_t kBase64LineBytes = 57;

// Four base64 characters for three bytes.
void encodeBase64Group(const unsigned char* in, char* out);
// The base64 form of `count` bytes with its padding, not terminated; `out`
// holds at least 4 * ((count + 2) / 3) bytes. Returns its length.
int32_t encodeBase64(const void* bytes, int32_t count, char* out);
// One base64 line of `count` (1 to 57) bytes followed by CR LF; returns the
// characters before the CR LF. Reads nothing beyond `count`.
int32_t encodeBase64Line(const unsigned char* in, int32_t count, char* out);

// ---- Decoding ---------------------------------------------------------------

// Base64 decoded as leniently as mail readers decode it, fed in pieces of
// any size: characters outside the alphabet (line ends among them) are
// skipped, and the text ends at its first complete padding ("xx==" or
// "xxx="); a padding character that completes nothing is skipped too. A
// group cut short by the end gives the bytes it completes. Zero-initialise
// to start.
struct Base64Decoder {
  int32_t position;  // characters of the current group of four taken
  int32_t pads;      // padding characters taken after them
  uint32_t left;     // bits of the group not yet given out
  char ended;
  // Decodes `count` characters; the bytes they complete go to `out`, which
  // holds at least count * 3 / 4 + 1 bytes. Returns the count of bytes.
  int32_t decode(const char* text, int32_t count, char* out);
};

// ---- The designed decoder ---------------------------------------------------
// Kept on purpose: the designed decoder reads every character outside the
// alphabet, and the padding, as the value 0, so that each takes a place in
// its group of four.

int base64ValueDesigned(char c);
// Three bytes from four characters.
void decodeBase64GroupDesigned(const char* input, char* output);
// Decodes the whole groups of `count` characters (fewer than three give
// nothing) into `output`, which is cleared first over (count / 4) * 3 + 4
// bytes. A '=' in either of the last two places of the last group takes one
// byte off the result each. Returns the bytes decoded.
int32_t decodeBase64Designed(const char* input, char* output, int32_t count);
// Decodes one received line of a base64 body, `count` characters with its
// line end, into exactly the bytes it encodes: the line end and any blanks
// after the text take no part, and a last group of two or three characters
// without padding gives one or two bytes. Needs (count / 4) * 3 + 4 bytes of
// output. Returns the bytes decoded.
int32_t decodeBase64LineDesigned(const char* line, int32_t count, char* output);

// The designed line rules fed in pieces: a line longer than the receive area
// arrives in pieces, and the characters after the last whole group of four
// of a piece that does not end its line (with a CR it ended with) wait for
// the next piece. A piece ends its line when it ends with a line feed.
// Zero-initialise to start; clear() before a new body.
struct Base64LinesDesigned {
  // Pieces are taken up to this many characters; the receive area never
  // hands longer ones.
  static constexpr int32_t kPieceMax = 2048;
  char waiting[5];
  void clear() { waiting[0] = 0; }
  // Decodes one piece of `count` characters into `output`, which holds at
  // least (count + 4) / 4 * 3 + 4 bytes. Returns the bytes decoded.
  int32_t decode(const char* piece, int32_t count, char* output);
};

}  // namespace pel
