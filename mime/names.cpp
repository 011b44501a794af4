// Decoding of part names and header parameters into UTF-8.
#include "mime/names.h"

#include "codec/encoded_word.h"
#include "codec/hex.h"
#include "frame/platform/platform.h"
#include "frame/text.h"

namespace pel {
namespace {

// A decoded name or parameter is gathered here before it is converted;
// longer texts are cut.
constexpr int32_t kWorkArea = 2048;
// Continuations of one parameter taken at most ("name*0" up to "name*63").
constexpr int32_t kMaxSegments = 64;
// Text converted at one time: even a charset of one byte per character
// whose characters take three bytes in UTF-8 fits the work area.
constexpr int32_t kPlainPiece = 512;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes gathered into a fixed area; what does not fit is dropped. A text
// (`text` set) drops NUL bytes too, which decoding can make: they would end
// it early, and its length would no longer be the one told.
struct Bytes {
  char* area;
  int32_t size;  // the terminator's byte included
  bool text = false;
  int32_t used = 0;
  void add(char c) {
    if (used < size - 1 && !(text && c == 0)) area[used++] = c;
  }
  void add(const char* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) add(bytes[i]);
  }
  int32_t finish() {
    area[used] = 0;
    return used;
  }
  // As finish, for UTF-8 text: a character whose last bytes did not fit is
  // dropped whole.
  int32_t finishUtf8() {
    int32_t lead = used;
    while (lead > 0 && lead > used - 4 &&
           (static_cast<unsigned char>(area[lead - 1]) & 0xC0) == 0x80) {
      --lead;
    }
    if (lead > 0) {
      const unsigned char c = static_cast<unsigned char>(area[lead - 1]);
      const int32_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (c >= 0x80 && used - (lead - 1) < need) used = lead - 1;
    }
    return finish();
  }
};

// UTF-8 bytes kept, anything else read as ISO-8859-1.
int32_t keepOrLatin1(const char* bytes, int32_t count, char* out, int32_t size) {
  Bytes result{out, size, true};
  if (isValidUtf8(bytes, count)) {
    result.add(bytes, count);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c < 0x80) {
        result.add(static_cast<char>(c));
      } else if (result.used < size - 2) {
        result.add(static_cast<char>(0xC0 | (c >> 6)));
        result.add(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
  return result.finishUtf8();
}

// The bytes an encoded word's text carries, cut to `size` - 1.
int32_t decodeWordText(const EncodedWord& word, char* out, int32_t size) {
  EncodedWordText decoder{};
  decoder.start(word.kind);
  Bytes result{out, size};
  constexpr int32_t kPiece = 256;
  char bytes[kPiece + 2];
  for (int32_t at = 0; at < word.textLength; at += kPiece) {
    const int32_t length = word.textLength - at < kPiece ? word.textLength - at : kPiece;
    result.add(bytes, decoder.decode(word.text + at, length, bytes));
  }
  result.add(bytes, decoder.finish(bytes));
  return result.finish();
}

bool sameCharset(const char* a, const char* b) {
  const int32_t n = textLength(a);
  return n == textLength(b) && matchText(a, b, n) == 1;
}

// Percent escapes of an extended parameter value decoded; an incomplete or
// invalid escape is kept as it stands.
void addPercentDecoded(Bytes& result, const char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] == '%' && i + 2 < count && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      result.add(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      result.add(text[i]);
    }
  }
}

// One parameter of a header: its name as written (with any '*' forms) and
// its value, unquoted into `value`.
struct Parameter {
  const char* name;
  int32_t nameLength;
  char value[kWorkArea];
  int32_t valueLength;
};

// Reads the parameter after `*at` (which is moved past it). False when no
// more follow.
bool nextParameter(const char** at, Parameter* p) {
  const char* s = *at;
  for (;;) {
    while (*s != 0 && (blank(*s) || *s == ';')) ++s;
    if (*s == 0) return false;
    p->name = s;
    while (*s != 0 && *s != '=' && *s != ';') ++s;
    if (*s != '=') continue;  // a word without a value names nothing
    const char* nameEnd = s;
    while (nameEnd > p->name && blank(nameEnd[-1])) --nameEnd;
    p->nameLength = static_cast<int32_t>(nameEnd - p->name);
    ++s;
    while (*s == ' ' || *s == '\t') ++s;
    Bytes value{p->value, kWorkArea};
    if (*s == '"') {
      ++s;
      while (*s != 0 && *s != '"') {
        if (*s == '\\' && s[1] != 0) ++s;
        value.add(*s++);
      }
      if (*s == '"') ++s;
      while (*s != 0 && *s != ';') ++s;
    } else {
      const char* start = s;
      while (*s != 0 && *s != ';') ++s;
      const char* end = s;
      while (end > start && blank(end[-1])) --end;
      value.add(start, static_cast<int32_t>(end - start));
    }
    p->valueLength = value.finish();
    *at = s;
    return true;
  }
}

// Where the parameters of a header value begin: after the main value's ';'.
const char* parametersOf(const char* header) {
  bool quoted = false;
  for (const char* s = header; *s != 0; ++s) {
    if (*s == '"') quoted = !quoted;
    if (*s == ';' && !quoted) return s + 1;
  }
  return nullptr;
}

// Whether the parameter's written name is `name` followed by `suffix`
// ("" plain, "*" extended, "*N" or "*N*" a continuation: `number` is then
// set); `encoded` tells whether the value is percent-encoded.
enum class Form { Other, Plain, Extended, Segment };
Form formOf(const Parameter& p, const char* name, int32_t* number, bool* encoded) {
  const int32_t length = textLength(name);
  if (p.nameLength < length || matchText(p.name, name, length) != 1) return Form::Other;
  const char* rest = p.name + length;
  const int32_t restLength = p.nameLength - length;
  *encoded = restLength > 0 && rest[restLength - 1] == '*';
  if (restLength == 0) return Form::Plain;
  if (restLength == 1 && rest[0] == '*') return Form::Extended;
  if (rest[0] != '*') return Form::Other;
  int32_t digits = restLength - 1 - (*encoded ? 1 : 0);
  if (digits < 1 || digits > 3) return Form::Other;
  int32_t value = 0;
  for (int32_t i = 1; i <= digits; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return Form::Other;
    value = value * 10 + (rest[i] - '0');
  }
  *number = value;
  return Form::Segment;
}

// The text of an extended value, "charset'language'value", split: the
// charset into `charset` and the value's start returned. A value without
// both quotes has no charset.
const char* splitExtended(const char* value, char* charset, int32_t size) {
  charset[0] = 0;
  const char* first = findChar(value, '\'');
  if (first == nullptr) return value;
  const char* second = findChar(first + 1, '\'');
  if (second == nullptr) return value;
  const int32_t length = static_cast<int32_t>(first - value);
  copyText(charset, value, length < size - 1 ? length : size - 1);
  return second + 1;
}

}  // namespace

int32_t textToUtf8(const char* charset, const char* bytes, int32_t count, char* out, int32_t size) {
  if (size < 1) return 0;
  char name[64];
  int32_t n = 0;
  // RFC 2231 lets an encoded word's charset carry "*language".
  while (charset[n] != 0 && charset[n] != '*' && n < static_cast<int32_t>(sizeof name) - 1) {
    name[n] = charset[n];
    ++n;
  }
  name[n] = 0;
  if (n > 0) {
    // Converted in an area that takes any name, then cut as whole
    // characters: a long name is cut, not read in another charset.
    char converted[4 * kWorkArea];
    const int32_t length = plat::convertToUtf8(name, bytes, count < kWorkArea ? count : kWorkArea,
                                               converted, sizeof converted);
    if (length >= 0) {
      Bytes result{out, size, true};
      result.add(converted, length);
      return result.finishUtf8();
    }
  }
  return keepOrLatin1(bytes, count, out, size);
}

int32_t decodeEncodedWords(const char* text, int32_t count, char* out, int32_t size) {
  if (size < 1) return 0;
  Bytes result{out, size, true};
  // The bytes of adjacent encoded words of one charset are joined before
  // they are converted: a character may be split between two words.
  char pending[kWorkArea];
  Bytes words{pending, kWorkArea};
  char pendingCharset[64] = "";
  char converted[kWorkArea];
  auto flushWords = [&]() {
    if (words.used == 0) return;
    result.add(converted, textToUtf8(pendingCharset, pending, words.used, converted, kWorkArea));
    words.used = 0;
  };
  int32_t plainStart = 0;
  bool afterWord = false;
  // Plain text goes in pieces that fit the conversion area whole, each
  // ending before a character's continuation bytes.
  auto flushPlain = [&](int32_t end) {
    int32_t at = plainStart;
    while (at < end) {
      int32_t stop = end - at > kPlainPiece ? at + kPlainPiece : end;
      int32_t back = 0;
      while (stop < end && back < 3 && (static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80) {
        --stop;
        ++back;
      }
      result.add(converted, keepOrLatin1(text + at, stop - at, converted, kWorkArea));
      at = stop;
    }
  };
  int32_t i = 0;
  while (i < count) {
    EncodedWord word;
    if (text[i] == '=' && parseEncodedWord(text + i, count - i, &word)) {
      bool onlyBlanks = true;
      for (int32_t j = plainStart; j < i; ++j) onlyBlanks = onlyBlanks && blank(text[j]);
      if (!(afterWord && onlyBlanks)) {
        flushWords();
        flushPlain(i);
      }
      // A long run of words is converted in pieces, so that none is cut.
      if (words.used > 0 &&
          (!sameCharset(word.charset, pendingCharset) || words.used >= kPlainPiece)) {
        flushWords();
      }
      copyText(pendingCharset, word.charset, sizeof pendingCharset - 1);
      char decoded[kWorkArea];
      words.add(decoded, decodeWordText(word, decoded, kWorkArea));
      i += word.length;
      plainStart = i;
      afterWord = true;
      continue;
    }
    if (!blank(text[i]) && afterWord) {
      flushWords();
      afterWord = false;
    }
    ++i;
  }
  flushWords();
  flushPlain(count);
  return result.finishUtf8();
}

int32_t headerParameter(const char* header, const char* name, char* out, int32_t size) {
  if (size < 1) return -1;
  out[0] = 0;
  const char* params = parametersOf(header);
  if (params == nullptr) return -1;
  Parameter p;
  char raw[kWorkArea];
  Bytes joined{raw, kWorkArea};
  char charset[64] = "";
  bool extended = false;
  bool plainFound = false;
  char plain[kWorkArea];
  int32_t plainLength = 0;
  // The segments are taken in the order of their numbers, whatever order
  // they were written in.
  for (int32_t segment = -1; segment < kMaxSegments; ++segment) {
    const char* at = params;
    bool found = false;
    while (!found && nextParameter(&at, &p)) {
      int32_t number = -1;
      bool encoded = false;
      const Form form = formOf(p, name, &number, &encoded);
      if (segment == -1 && form == Form::Plain && !plainFound) {
        plainFound = true;
        plainLength = copyText(plain, p.value, kWorkArea - 1);
      } else if (segment == -1 && form == Form::Extended && !extended) {
        const char* value = splitExtended(p.value, charset, sizeof charset);
        addPercentDecoded(joined, value, p.valueLength - static_cast<int32_t>(value - p.value));
        extended = true;
        found = true;
      } else if (form == Form::Segment && number == segment) {
        const char* value = p.value;
        if (segment == 0 && encoded) value = splitExtended(p.value, charset, sizeof charset);
        const int32_t length = p.valueLength - static_cast<int32_t>(value - p.value);
        if (encoded) {
          addPercentDecoded(joined, value, length);
        } else {
          joined.add(value, length);
        }
        extended = true;
        found = true;
      }
    }
    if (segment == -1 && found) break;  // "name*=" stands alone
  }
  if (extended) return textToUtf8(charset, raw, joined.finish(), out, size);
  if (!plainFound) return -1;
  return decodeEncodedWords(plain, plainLength, out, size);
}

int32_t headerMainValue(const char* header, char* out, int32_t size) {
  Bytes result{out, size, true};
  for (const char* s = header; *s != 0 && *s != ';'; ++s) {
    if (!blank(*s)) result.add(lowerAscii(*s));
  }
  return result.finish();
}

int32_t utf8SequenceLength(const unsigned char* bytes, int32_t count) {
  const unsigned char lead = bytes[0];
  int32_t length;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (count < length) return 0;
  for (int32_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if (lead == 0xE0 && bytes[1] < 0xA0) return 0;
  if (lead == 0xED && bytes[1] >= 0xA0) return 0;
  if (lead == 0xF0 && bytes[1] < 0x90) return 0;
  if (lead == 0xF4 && bytes[1] >= 0x90) return 0;
  return length;
}

bool isValidUtf8(const char* bytes, int32_t count) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < count;) {
    const int32_t length = utf8SequenceLength(u + i, count - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void cutUtf8(char* text, int32_t limit) {
  int32_t length = textLength(text);
  if (length <= limit) return;
  length = limit;
  // Back to the first byte of the character that would be cut.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  text[length] = 0;
}

}  // namespace pel
