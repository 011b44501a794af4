// Folder names in modified UTF-7 and UTF-8.
#include "imap/mailbox_name.h"

namespace pel {
namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int32_t digitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

bool printable(uint32_t c) { return c >= 0x20 && c <= 0x7E; }

// The code point at `text` and its length in bytes; 0 for a byte sequence
// that is not valid UTF-8.
int32_t nextCodePoint(const unsigned char* text, int32_t left, uint32_t* point) {
  const unsigned char first = text[0];
  if (first < 0x80) {
    *point = first;
    return 1;
  }
  int32_t length;
  uint32_t value;
  uint32_t least;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    value = first & 0x1F;
    least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    value = first & 0x0F;
    least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    value = first & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (length > left) return 0;
  for (int32_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *point = value;
  return length;
}

// Output bounded by its area, with room kept for the terminator.
struct Output {
  char* area;
  int32_t size;
  int32_t length = 0;
  bool full = false;
  void put(char c) {
    if (length < size - 1) {
      area[length++] = c;
    } else {
      full = true;
    }
  }
  int32_t end() {
    if (size > 0) area[length < size ? length : size - 1] = 0;
    return full ? -1 : length;
  }
};

// A run of UTF-16 units in modified base64.
struct Base64Run {
  uint32_t bits = 0;
  int32_t held = 0;
  bool open = false;
  void unit(Output& out, uint32_t u) {
    if (!open) {
      out.put('&');
      open = true;
    }
    bits = (bits << 16) | (u & 0xFFFF);
    held += 16;
    while (held >= 6) {
      held -= 6;
      out.put(kDigits[(bits >> held) & 0x3F]);
    }
  }
  void close(Output& out) {
    if (!open) return;
    if (held > 0) out.put(kDigits[(bits << (6 - held)) & 0x3F]);
    out.put('-');
    bits = 0;
    held = 0;
    open = false;
  }
};

void putUtf8(Output& out, uint32_t point) {
  if (point < 0x80) {
    out.put(static_cast<char>(point));
  } else if (point < 0x800) {
    out.put(static_cast<char>(0xC0 | (point >> 6)));
    out.put(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.put(static_cast<char>(0xE0 | (point >> 12)));
    out.put(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.put(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.put(static_cast<char>(0xF0 | (point >> 18)));
    out.put(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.put(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.put(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// Decodes the base64 run of `count` characters at `run` into UTF-8: false
// when it is not one the encoder writes.
bool decodeRun(const char* run, int32_t count, Output& out) {
  uint32_t bits = 0;
  int32_t held = 0;
  uint32_t high = 0;  // a high surrogate waiting for its pair
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = digitValue(run[i]);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held < 16) continue;
    held -= 16;
    const uint32_t u = (bits >> held) & 0xFFFF;
    if (high != 0) {
      if (u < 0xDC00 || u > 0xDFFF) return false;
      putUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if ((u >= 0xDC00 && u <= 0xDFFF) || printable(u)) {
      return false;
    } else {
      putUtf8(out, u);
    }
  }
  // What is left are the padding bits of the last character: fewer than
  // six, all zero; an empty run is none the encoder writes.
  const bool padding = held < 6 && (bits & ((1u << held) - 1)) == 0;
  return count > 0 && high == 0 && padding;
}

}  // namespace

bool validUtf8(const char* text, int32_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int32_t at = 0; at < length;) {
    uint32_t point;
    const int32_t n = nextCodePoint(bytes + at, length - at, &point);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

int32_t encodeMailboxName(const char* utf8, char* out, int32_t size) {
  Output o{out, size};
  Base64Run run;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8);
  int32_t length = 0;
  while (utf8[length] != 0) ++length;
  for (int32_t at = 0; at < length;) {
    uint32_t point;
    const int32_t n = nextCodePoint(bytes + at, length - at, &point);
    if (n == 0) {
      o.end();
      return -1;
    }
    at += n;
    if (printable(point)) {
      run.close(o);
      o.put(static_cast<char>(point));
      if (point == '&') o.put('-');
    } else if (point >= 0x10000) {
      run.unit(o, 0xD800 + ((point - 0x10000) >> 10));
      run.unit(o, 0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      run.unit(o, point);
    }
  }
  run.close(o);
  return o.end();
}

int32_t decodeMailboxName(const char* name, int32_t length, char* out, int32_t size) {
  Output o{out, size};
  for (int32_t at = 0; at < length;) {
    const char c = name[at];
    if (!printable(static_cast<unsigned char>(c))) {
      o.end();
      return -1;
    }
    if (c != '&') {
      o.put(c);
      ++at;
      continue;
    }
    int32_t close = at + 1;
    while (close < length && name[close] != '-') ++close;
    if (close == length) {
      o.end();
      return -1;
    }
    if (close == at + 1) {
      o.put('&');
    } else if (!decodeRun(name + at + 1, close - at - 1, o)) {
      o.end();
      return -1;
    }
    at = close + 1;
  }
  return o.end();
}

}  // namespace pel
