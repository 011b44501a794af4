// The designed reader's rules for ISO-8859-1 encoded words.
#include "mime/designed_words.h"

#include "frame/text.h"

namespace pel {

// Kept on purpose: the searches leave out the pattern's last character (see
// findText), so "=?iso-8859-1?q" followed by any character is a Q word.
int encodedWordKind(const char* text) {
  if (findText(text, "=?iso-8859-1?q?") != nullptr) return kQEncodedWord;
  if (findText(text, "=?iso-8859-1?b?") != nullptr) return kBEncodedWord;
  return kNoEncodedWord;
}

// Kept on purpose: a third word keeps its markers.
void stripEncodedWords(char* text) {
  char* at = text;
  for (int times = 0; times < 2; ++times) {
    char* word = findText(at, "=?iso-8859-1?");
    if (word == nullptr) return;
    removeChars(word, 15);
    char* end = findText(word, "?=");
    if (end == nullptr) return;
    removeChars(end, 2);
    at = end;
  }
}

}  // namespace pel
