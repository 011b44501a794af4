// Base64: the encoder, the decoder fed in pieces, and the designed decoder.
#include "codec/base64.h"

#include "codec/base64_digits.h"

namespace pel {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char byteOf(uint32_t value) { return static_cast<char>(value & 0xFF); }

bool isLineEndOrTerminator(char c) { return c == 0 || c == '\r' || c == '\n'; }

bool isBlankOrLineEnd(char c) { return isLineEndOrTerminator(c) || c == ' ' || c == '\t'; }

}  // namespace

// ---- Encoding ---------------------------------------------------------------

void encodeBase64Group(const unsigned char* in, char* out) {
  out[0] = kBase64Alphabet[in[0] >> 2];
  out[1] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
  out[2] = kBase64Alphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
  out[3] = kBase64Alphabet[in[2] & 0x3F];
}

int32_t encodeBase64(const void* bytes, int32_t count, char* out) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  int32_t written = 0;
  for (int32_t i = 0; i < count; i += 3) {
    // The missing bytes of a last short group are zero, and their
    // characters padding.
    unsigned char group[3] = {0, 0, 0};
    for (int32_t k = 0; k < 3 && i + k < count; ++k) group[k] = in[i + k];
    encodeBase64Group(group, out + written);
    if (count - i < 3) out[written + 3] = '=';
    if (count - i < 2) out[written + 2] = '=';
    written += 4;
  }
  return written;
}

int32_t encodeBase64Line(const unsigned char* in, int32_t count, char* out) {
  const int32_t written = encodeBase64(in, count, out);
  out[written] = '\r';
  out[written + 1] = '\n';
  return written;
}

// ---- Decoding ---------------------------------------------------------------

int32_t Base64Decoder::decode(const char* text, int32_t count, char* out) {
  // The state is held in locals and the alphabet read from a table: a body
  // of megabytes goes through here a character at a time.
  int32_t made = 0;
  int32_t at = position;
  uint32_t bits = left;
  for (int32_t i = 0; i < count && ended == 0; ++i) {
    const uint32_t v = base64Digit(text[i]);
    if (v == kBase64Pad) {
      // Padding ends the text once it completes a group of two or three.
      if (at >= 2 && at + ++pads >= 4) ended = 1;
      continue;
    }
    if (v > kBase64Pad) continue;
    pads = 0;
    switch (at) {
      case 0:
        bits = v;
        break;
      case 1:
        out[made++] = byteOf((bits << 2) | (v >> 4));
        bits = v & 0x0F;
        break;
      case 2:
        out[made++] = byteOf((bits << 4) | (v >> 2));
        bits = v & 0x03;
        break;
      default:
        out[made++] = byteOf((bits << 6) | v);
        bits = 0;
        break;
    }
    at = (at + 1) & 3;
  }
  position = at;
  left = bits;
  return made;
}

// ---- The designed decoder ---------------------------------------------------

int base64ValueDesigned(char c) {
  const uint32_t digit = base64Digit(c);
  return digit < kBase64Pad ? static_cast<int>(digit) : 0;
}

void decodeBase64GroupDesigned(const char* input, char* output) {
  const uint32_t a = static_cast<uint32_t>(base64ValueDesigned(input[0]));
  const uint32_t b = static_cast<uint32_t>(base64ValueDesigned(input[1]));
  const uint32_t c = static_cast<uint32_t>(base64ValueDesigned(input[2]));
  const uint32_t d = static_cast<uint32_t>(base64ValueDesigned(input[3]));
  output[0] = byteOf(a * 4 + b / 16);
  output[1] = byteOf(b * 16 + c / 4);
  output[2] = byteOf(c * 64 + d);
}

int32_t decodeBase64Designed(const char* input, char* output, int32_t count) {
  if (count <= 2) return 0;
  const int32_t groups = count / 4;
  for (int32_t i = 0; i < groups * 3 + 4; ++i) output[i] = 0;
  for (int32_t g = 0; g < groups; ++g) decodeBase64GroupDesigned(input + g * 4, output + g * 3);
  if (groups == 0) return 0;
  int32_t result = groups * 3;
  const char* last = input + groups * 4 - 1;
  if (last[0] == '=') --result;
  if (last[-1] == '=') --result;
  return result;
}

int32_t decodeBase64LineDesigned(const char* line, int32_t count, char* output) {
  // Only the encoded characters count, and the padding marks where they
  // end: decoded with its line end, a last group without padding would make
  // one byte more out of the CR.
  while (count > 0 && isBlankOrLineEnd(line[count - 1])) --count;
  while (count > 0 && line[count - 1] == '=') --count;
  const int32_t whole = count / 4;
  int32_t decoded = 0;
  for (int32_t g = 0; g < whole; ++g, decoded += 3)
    decodeBase64GroupDesigned(line + g * 4, output + decoded);
  const int32_t rest = count - whole * 4;
  if (rest >= 2) {
    // Two characters carry one byte, three carry two.
    const char* tail = line + whole * 4;
    const char group[4] = {tail[0], tail[1], rest == 3 ? tail[2] : 'A', 'A'};
    decodeBase64GroupDesigned(group, output + decoded);
    decoded += rest - 1;
  }
  return decoded;
}

int32_t Base64LinesDesigned::decode(const char* piece, int32_t count, char* output) {
  // Decoded alone, a group of four cut between two pieces would become
  // wrong bytes: the waiting characters go first.
  char joined[kPieceMax + sizeof waiting];
  int32_t total = 0;
  for (int32_t i = 0; waiting[i] != 0; ++i) joined[total++] = waiting[i];
  if (count > kPieceMax) count = kPieceMax;
  for (int32_t i = 0; i < count; ++i) joined[total++] = piece[i];
  waiting[0] = 0;
  if (total == 0 || joined[total - 1] != '\n') {
    // A CR that ends the piece is the first half of the line end.
    const int32_t cr = total > 0 && joined[total - 1] == '\r' ? 1 : 0;
    const int32_t kept = (total - cr) % 4 + cr;
    for (int32_t i = 0; i < kept; ++i) waiting[i] = joined[total - kept + i];
    waiting[kept] = 0;
    total -= kept;
  }
  return decodeBase64LineDesigned(joined, total, output);
}

}  // namespace pel
