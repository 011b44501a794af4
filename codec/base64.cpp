// Base64: the encoder, the decoder fed in pieces, and the designed decoder.
#include "codec/base64.h"

#include <cstring>

#include "codec/base64_digits.h"

namespace pel {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char byteOf(uint32_t value) { return static_cast<char>(value & 0xFF); }

// The two characters of every 12 bits: a group of three bytes is two
// look-ups instead of four.
struct Base64Pairs {
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int i = 0; i < 4096; ++i) {
      pair[i][0] = kBase64Alphabet[i >> 6];
      pair[i][1] = kBase64Alphabet[i & 0x3F];
    }
  }
};
constexpr Base64Pairs kBase64Pairs{};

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
  // The whole groups go straight from the input; only a last short group
  // needs its missing bytes as zeros and its padding.
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  const int32_t whole = count > 0 ? count / 3 : 0;
  for (int32_t g = 0; g < whole; ++g) {
    const unsigned char* group = in + g * 3;
    const uint32_t bits = (uint32_t{group[0]} << 16) | (uint32_t{group[1]} << 8) | group[2];
    std::memcpy(out + g * 4, kBase64Pairs.pair[bits >> 12], 2);
    std::memcpy(out + g * 4 + 2, kBase64Pairs.pair[bits & 0xFFF], 2);
  }
  int32_t written = whole * 4;
  const int32_t rest = count - whole * 3;
  if (rest > 0) {
    const unsigned char group[3] = {in[whole * 3], rest == 2 ? in[whole * 3 + 1] : uint8_t{0}, 0};
    encodeBase64Group(group, out + written);
    out[written + 3] = '=';
    if (rest == 1) out[written + 2] = '=';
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

namespace {

// Decodes the whole groups of four alphabet characters at the start of
// `text`, three bytes each, and stops at the first group holding anything
// else (a line end, padding, an odd character) or at the end. A body is
// made of such groups but for one line end every 76 characters: testing the
// four table values at once spares the per-character state of the lenient
// rules, which then take only what this leaves. Returns the characters
// taken; `*made` grows by the bytes written.
int32_t decodeWholeGroups(const char* text, int32_t count, char* out, int32_t* made) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  const uint8_t* value = kBase64Digits.value;
  int32_t at = 0;
  int32_t written = *made;
  while (count - at >= 4) {
    const uint32_t a = value[in[at]];
    const uint32_t b = value[in[at + 1]];
    const uint32_t c = value[in[at + 2]];
    const uint32_t d = value[in[at + 3]];
    // Alphabet values are below 64; padding and odd characters have bit 6.
    if (((a | b | c | d) & kBase64Pad) != 0) break;
    const uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    out[written] = byteOf(group >> 16);
    out[written + 1] = byteOf(group >> 8);
    out[written + 2] = byteOf(group);
    written += 3;
    at += 4;
  }
  *made = written;
  return at;
}

}  // namespace

int32_t Base64Decoder::decode(const char* text, int32_t count, char* out) {
  // The state is held in locals and the alphabet read from a table: a body
  // of megabytes goes through here. At a group start whole groups go four
  // characters at a time; the rules below take one character each.
  int32_t made = 0;
  int32_t at = position;
  uint32_t bits = left;
  for (int32_t i = 0; i < count && ended == 0; ++i) {
    if (at == 0) {
      i += decodeWholeGroups(text + i, count - i, out, &made);
      if (i >= count) break;
    }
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
