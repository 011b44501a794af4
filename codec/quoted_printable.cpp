// Quoted-printable decoding.
#include "codec/quoted_printable.h"

#include "codec/hex.h"

namespace pel {
namespace {

char byteOf(int value) { return static_cast<char>(static_cast<unsigned char>(value & 0xFF)); }

bool isLineEndOrTerminator(char c) { return c == 0 || c == '\r' || c == '\n'; }

// The length of the line end that ends the piece ("\r\n", "\n" or a CR
// whose LF is in the next piece), or 0.
int32_t lineEndOf(const char* piece, int32_t count) {
  if (count >= 2 && piece[count - 2] == '\r' && piece[count - 1] == '\n') return 2;
  if (count >= 1 && (piece[count - 1] == '\n' || piece[count - 1] == '\r')) return 1;
  return 0;
}

// The pending characters followed by a piece, read as one text.
class Joined {
 public:
  Joined(const char* pending, const char* piece, int32_t count) : piece_(piece) {
    while (pendingLength_ < 2 && pending[pendingLength_] != 0) {
      pending_[pendingLength_] = pending[pendingLength_];
      ++pendingLength_;
    }
    length_ = pendingLength_ + count;
  }
  int32_t length() const { return length_; }
  char operator[](int32_t i) const {
    return i < pendingLength_ ? pending_[i] : piece_[i - pendingLength_];
  }

 private:
  char pending_[2] = {0, 0};
  int32_t pendingLength_ = 0;
  const char* piece_;
  int32_t length_;
};

}  // namespace

int32_t QuotedPrintableDecoder::decode(const char* piece, int32_t count, char* out,
                                       int32_t* lineEnd) {
  const Joined text(pending, piece, count);
  pending[0] = 0;
  // Only the piece can hold the line end: the pending characters are never
  // CR or LF.
  const int32_t end = lineEndOf(piece, count);
  const int32_t content = text.length() - end;
  int32_t made = 0;
  bool hard = true;
  for (int32_t i = 0; i < content; ++i) {
    if (text[i] != '=') {
      out[made++] = text[i];
      continue;
    }
    if (end == 0 && (content - i == 1 || (content - i == 2 && hexDigitValue(text[i + 1]) >= 0))) {
      // The escape goes on in the next piece of this line. A character after
      // the '=' that is no digit decides it now, as in a whole line.
      for (int32_t k = i; k < content; ++k) pending[k - i] = text[k];
      pending[content - i] = 0;
      break;
    }
    if (i + 1 == content || text[i + 1] == '\r') {
      hard = false;  // a soft line break: what follows it on the line is dropped
      break;
    }
    if (text[i + 1] == '=') {
      out[made++] = '=';
      ++i;
    } else if (i + 2 < content && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out[made++] = byteOf(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out[made++] = '=';
    }
  }
  *lineEnd = hard ? end : 0;
  for (int32_t k = 0; k < *lineEnd; ++k) out[made++] = piece[count - end + k];
  return made;
}

// ---- The designed decoder ---------------------------------------------------

int hexValueDesigned(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int32_t decodeQuotedDesigned(const char* input, char* output) {
  int32_t in = 0;
  int32_t out = 0;
  for (;;) {
    const char c = input[in];
    if (c == 0) {
      output[out] = 0;
      return out;
    }
    if (c != '=') {
      output[out++] = c;
      ++in;
      continue;
    }
    const char h1 = input[in + 1];  // at most the terminator, as c is not
    if (h1 == '\r') {               // soft line break: the rest gives nothing
      output[out] = 0;
      return out;
    }
    // Incomplete escape ('=' whose next two characters are not both present
    // before a CR, LF or the terminator): the '=' is written as itself and
    // the next character is then handled like any other.
    const bool incomplete = isLineEndOrTerminator(h1) || isLineEndOrTerminator(input[in + 2]);
    if (h1 == '"' || h1 == '?' || incomplete) {
      output[out++] = '=';
      ++in;
      continue;
    }
    output[out++] = byteOf(hexValueDesigned(h1) * 16 + hexValueDesigned(input[in + 2]));
    in += 3;
  }
}

}  // namespace pel
