// Text utilities and the exported pelExtractText and pelExtractLine.
#include "frame/text.h"

#include <cstring>

#include "pel32.h"

namespace pel {
namespace {

// Only the ASCII lower-case letters are folded; every other byte is unchanged.
unsigned char upperAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

}  // namespace

int32_t textLength(const char* text) {
  int32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

char* findChar(const char* text, char c) {
  for (const char* p = text;; ++p) {
    if (*p == c) return const_cast<char*>(p);
    if (*p == 0) return nullptr;
  }
}

int32_t copyText(char* destination, const char* source, int32_t n) {
  if (destination == nullptr || source == nullptr) return 0;
  // A negative count copies nothing; the destination still gets its terminator.
  if (n < 0) n = 0;
  // The source is read no further than its terminator or n characters, and
  // areas that overlap are moved whole.
  const size_t length = strnlen(source, static_cast<size_t>(n));
  std::memmove(destination, source, length);
  destination[length] = 0;
  return static_cast<int32_t>(length);
}

void appendText(char* destination, const char* source, int32_t n) {
  copyText(destination + textLength(destination), source, n);
}

int matchText(const char* a, const char* b, int32_t n) {
  if (n == 0 || a == nullptr || b == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] == 0 && b[i] == 0) return 1;
    if (upperAscii(a[i]) != upperAscii(b[i])) return 0;
  }
  return 1;  // also a negative n, at once
}

// Kept on purpose: the pattern's last character is not compared; the searches
// of pelExtractText and the designed reader give their results with it.
char* findText(const char* text, const char* pattern) {
  int32_t lt = textLength(text);
  int32_t lp = textLength(pattern);
  if (lt < lp) return nullptr;
  for (int32_t i = 0; i <= lt - lp; ++i) {
    if (matchText(text + i, pattern, lp - 1) == 1) return const_cast<char*>(text + i);
  }
  return nullptr;
}

void removeChars(char* text, int32_t count) {
  if (count <= 0) return;
  int32_t length = textLength(text);
  if (length < count) return;
  for (int32_t i = count; i <= length; ++i) text[i - count] = text[i];
}

const char* itemEnd(const char* item, char separator) {
  const char* found = separator != 0 ? findChar(item, separator) : nullptr;
  return found != nullptr ? found + 1 : item + textLength(item);
}

char* fileNamePart(const char* path) {
  // '/' separates as well as '\' and ':', so that a name like "../../x"
  // cannot carry directories. The first character is never taken as a
  // separator.
  for (int32_t i = textLength(path) - 1; i >= 1; --i) {
    char c = path[i];
    if (c == '\\' || c == ':' || c == '/') return const_cast<char*>(path + i + 1);
  }
  return const_cast<char*>(path);
}

int32_t copyLine(const char* source, char* destination, int32_t size) {
  if (size <= 1) return 0;
  int32_t copied = 0;
  while (copied < size - 1) {
    char c = source[copied];
    destination[copied] = c;
    if (c == 0) return copied;
    ++copied;
    if (c == '\n') {
      destination[copied] = 0;
      return copied;
    }
  }
  // The line does not fit: the result is 0 and the contents are not to be
  // used, but the buffer is still left terminated within its size.
  destination[size - 1] = 0;
  return 0;
}

void wipeArea(void* area, int32_t size) {
  // memset reached through a volatile pointer: the compiler cannot see which
  // function it calls, so it cannot drop the store as dead, and the library's
  // memset fills whole words where a loop of volatile bytes stores one byte
  // at a time (the channel's 80 KiB of areas at every close).
  static void* (*const volatile fill)(void*, int, size_t) = std::memset;
  if (size > 0) fill(area, 0, static_cast<size_t>(size));
}

}  // namespace pel

using namespace pel;

int32_t PELAPI pelExtractText(const char* text, const char* pattern, char* buffer, int32_t size) {
  if (text == nullptr || pattern == nullptr || buffer == nullptr) return 0;
  const char* found = findText(text, pattern);
  if (found == nullptr) return 0;
  return copyLine(found, buffer, size);
}

int32_t PELAPI pelExtractLine(const char* text, int32_t lineNumber, char* buffer, int32_t size) {
  if (text == nullptr || buffer == nullptr) return 0;
  const char* line = text;
  for (int32_t k = 1; k < lineNumber; ++k) {
    const char* feed = findChar(line, '\n');
    if (feed == nullptr) return 0;
    line = feed + 1;
  }
  return copyLine(line, buffer, size);
}
