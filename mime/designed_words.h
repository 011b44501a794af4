// The designed reader's rules for the ISO-8859-1 encoded words of header
// lines and part names: which kind a line holds, and the removal of the
// markers around them. Other charsets are left as they stand.
#pragma once

namespace pel {

enum EncodedWordKind { kNoEncodedWord = 0, kQEncodedWord = 1, kBEncodedWord = 2 };
// The kind of the first ISO-8859-1 encoded word of a text: Q before B.
int encodedWordKind(const char* text);
// Removes the markers "=?iso-8859-1?x?" and "?=" of the first two encoded
// words of a text, in place, leaving their encoded texts.
void stripEncodedWords(char* text);

}  // namespace pel
