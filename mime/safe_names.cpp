// The safe file name of a received attachment.
#include "mime/safe_names.h"

#include "frame/text.h"
#include "mime/names.h"

namespace pel {
namespace {

bool separatorChar(char c) { return c == '/' || c == '\\' || c == ':'; }

// C0 controls, DEL and the C1 controls: they would put terminal sequences
// or line breaks into the file name, the log and the note.
bool controlCharacter(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that show nothing, or change the direction the rest of a name
// is shown in: "invoice\u202Efdp.exe" shows as "invoiceexe.pdf".
bool invisibleCharacter(uint32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// Printable characters that Windows refuses in a file name (besides the
// separators, which cut the name before this).
bool refusedOnWindows(uint32_t c) {
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

// The code point of the UTF-8 sequence of `length` bytes at `bytes`.
uint32_t codePoint(const unsigned char* bytes, int32_t length) {
  if (length == 1) return bytes[0];
  uint32_t value = bytes[0] & (0x7F >> length);
  for (int32_t i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3F);
  return value;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(const char* text, int32_t length, const char* word) {
  if (textLength(word) != length) return false;
  for (int32_t i = 0; i < length; ++i) {
    if (upperAscii(text[i]) != word[i]) return false;
  }
  return true;
}

// The digit of "COMn" or "LPTn": 0 to 9, or a superscript 1, 2 or 3 (UTF-8,
// or one ISO-8859-1 byte), which Windows reads as a digit there.
bool deviceDigit(const char* text, int32_t length) {
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  if (length == 1)
    return (u[0] >= '0' && u[0] <= '9') || u[0] == 0xB2 || u[0] == 0xB3 || u[0] == 0xB9;
  return length == 2 && u[0] == 0xC2 && (u[1] == 0xB2 || u[1] == 0xB3 || u[1] == 0xB9);
}

// Whether Windows reads the name as a device, whatever its extension: the
// part before the first dot, blanks at its end aside, is a device's name.
bool deviceName(const char* name) {
  int32_t stem = 0;
  while (name[stem] != 0 && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (sameLetters(name, stem, device)) return true;
  }
  if (stem < 4) return false;
  const bool port = sameLetters(name, 3, "COM") || sameLetters(name, 3, "LPT");
  return port && deviceDigit(name + 3, stem - 3);
}

void dropTrailingDotsAndBlanks(char* name) {
  int32_t length = textLength(name);
  while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) --length;
  name[length] = 0;
}

}  // namespace

namespace {

// Removes the controls and invisible characters and replaces the characters
// Windows refuses; whether anything changed. A name that is not UTF-8 is
// read as ISO-8859-1.
bool dropUnsafeCharacters(char* name) {
  const int32_t length = textLength(name);
  const bool utf8 = isValidUtf8(name, length);
  const auto* u = reinterpret_cast<const unsigned char*>(name);
  int32_t kept = 0;
  bool changed = false;
  for (int32_t i = 0; i < length;) {
    const int32_t n = utf8 ? utf8SequenceLength(u + i, length - i) : 1;
    const uint32_t c = codePoint(u + i, n);
    if (controlCharacter(c) || invisibleCharacter(c)) {
      i += n;
      changed = true;
    } else if (refusedOnWindows(c)) {
      name[kept++] = '_';
      ++i;
      changed = true;
    } else {
      for (int32_t k = 0; k < n; ++k) name[kept++] = name[i++];
    }
  }
  name[kept] = 0;
  return changed;
}

// Windows drops them, so the name would open another file there; a name
// left empty or made of dots only would name a directory. Whether anything
// changed.
bool settleEnd(char* name, int32_t maxLength) {
  const int32_t length = textLength(name);
  dropTrailingDotsAndBlanks(name);
  if (name[0] == 0) {
    copyText(name, "noname", maxLength);
    return true;
  }
  return textLength(name) != length;
}

bool markDevice(char* name, int32_t maxLength) {
  if (!deviceName(name)) return false;
  cutUtf8(name, maxLength - 1);
  for (int32_t i = textLength(name); i >= 0; --i) name[i + 1] = name[i];
  name[0] = '_';
  return true;
}

}  // namespace

void makeSafeName(char* name, int32_t maxLength) {
  // The value may have been cut at its last separator before it was
  // decoded, so a Q- or B-encoded name can decode to a path again
  // ("../../x"): it is cut once more here.
  int32_t start = 0;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (separatorChar(name[i])) start = i + 1;
  }
  if (start > 0) removeChars(name, start);
  // Until nothing changes: a name read as ISO-8859-1 can become UTF-8 once
  // its controls are gone (and read as UTF-8, show an invisible character),
  // and a device name's cut can leave a blank at its end.
  bool changed = true;
  while (changed) {
    changed = dropUnsafeCharacters(name);
    changed = settleEnd(name, maxLength) || changed;
    changed = markDevice(name, maxLength) || changed;
  }
}

void fitName(char* name, int32_t limit) {
  const int32_t length = textLength(name);
  if (length <= limit || limit < 16) return;
  const char* dot = nullptr;
  for (const char* p = name + 1; *p != 0; ++p) {
    if (*p == '.') dot = p;
  }
  const int32_t extension = dot == nullptr ? 0 : length - static_cast<int32_t>(dot - name);
  if (extension == 0 || extension > limit / 2 || extension > kFileNameMax) {
    cutUtf8(name, limit);
    dropTrailingDotsAndBlanks(name);
    return;
  }
  char kept[kFileNameMax + 1];
  copyText(kept, dot, extension);
  cutUtf8(name, limit - extension);
  appendText(name, kept, extension);
}

}  // namespace pel
