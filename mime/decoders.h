// Content decoders of received mail: base64, quoted-printable and the
// markers of ISO-8859-1 encoded words.
#pragma once

#include <cstdint>

#include "codec/base64_digits.h"

namespace pel {

int32_t decodeBase64(const char* input, char* output, int32_t count);
void decodeBase64Group(const char* input, char* output);
int base64Value(char c);
// Decodes one received line of a base64 body, `count` characters with its
// line end, into exactly the bytes it encodes: the line end and any blanks
// after the text take no part, and a last group of two or three characters
// without padding gives one or two bytes. Needs (count / 4) * 3 + 4 bytes of
// output. Returns the bytes decoded.
int32_t decodeBase64Line(const char* line, int32_t count, char* output);
// Decodes a terminated text; the output is terminated. Returns the bytes
// decoded, terminator not counted.
int32_t decodeQuoted(const char* input, char* output);
int hexValue(char c);
enum EncodedWord { kNoEncodedWord = 0, kQEncodedWord = 1, kBEncodedWord = 2 };
int encodedWordKind(const char* text);
void stripEncodedWords(char* text);
void removeChars(char* text, int32_t count);

}  // namespace pel
