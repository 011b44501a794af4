// RFC 2047 encoded words.
#include "codec/encoded_word.h"

#include "codec/hex.h"

namespace pel {
namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One character of a Q text outside an escape.
char qCharacter(char c) { return c == '_' ? ' ' : c; }

}  // namespace

bool parseEncodedWord(const char* text, int32_t count, EncodedWord* word) {
  if (count < 8 || text[0] != '=' || text[1] != '?') return false;
  int32_t i = 2;
  int32_t charsetLength = 0;
  while (i < count && text[i] != '?' && !isWhite(text[i])) {
    if (charsetLength < static_cast<int32_t>(sizeof word->charset) - 1) {
      word->charset[charsetLength++] = text[i];
    }
    ++i;
  }
  word->charset[charsetLength] = 0;
  if (charsetLength == 0 || i + 3 >= count || text[i + 2] != '?') return false;
  word->kind = lowerAscii(text[i + 1]);
  if (word->kind != 'b' && word->kind != 'q') return false;
  const int32_t start = i + 3;
  for (int32_t j = start; j + 1 < count; ++j) {
    if (isWhite(text[j])) return false;
    if (text[j] == '?' && text[j + 1] == '=') {
      word->text = text + start;
      word->textLength = j - start;
      word->length = j + 2;
      return true;
    }
  }
  return false;
}

void EncodedWordText::start(char wordKind) {
  kind = wordKind;
  base64 = Base64Decoder{};
  pending[0] = 0;
}

int32_t EncodedWordText::decode(const char* text, int32_t count, char* out) {
  if (kind == 'b') return base64.decode(text, count, out);
  int32_t made = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (pending[0] == 0) {
      if (c == '=') {
        pending[0] = '=';
        pending[1] = 0;
      } else {
        out[made++] = qCharacter(c);
      }
      continue;
    }
    if (hexDigitValue(c) < 0) {
      // Not an escape after all: what waited is written as it stands, and
      // the character is read afresh.
      made += finish(out + made);
      --i;
      continue;
    }
    if (pending[1] == 0) {
      pending[1] = c;
      pending[2] = 0;
      continue;
    }
    out[made++] = static_cast<char>(hexDigitValue(pending[1]) * 16 + hexDigitValue(c));
    pending[0] = 0;
  }
  return made;
}

int32_t EncodedWordText::finish(char* out) {
  int32_t made = 0;
  for (int32_t k = 0; k < 2 && pending[k] != 0; ++k) out[made++] = pending[k];
  pending[0] = 0;
  return made;
}

}  // namespace pel
