// The canonical forms of RFC 6376 section 3.4.
#include "smtp/dkim_canon.h"

#include <cstring>
#include <initializer_list>

#include "frame/text.h"

namespace pel {
namespace {

void emit(BodyCanon* c, const char* bytes, int32_t count) {
  c->emitted += count;
  while (count > 0) {
    if (c->outLength == static_cast<int32_t>(sizeof c->out)) {
      c->output(c->to, c->out, c->outLength);
      c->outLength = 0;
    }
    int32_t take = static_cast<int32_t>(sizeof c->out) - c->outLength;
    if (take > count) take = count;
    std::memcpy(c->out + c->outLength, bytes, static_cast<size_t>(take));
    c->outLength += take;
    bytes += take;
    count -= take;
  }
}

// A byte of a line's content: the empty lines held back come first.
void content(BodyCanon* c, char byte) {
  if (!c->lineStarted) {
    for (; c->heldEmptyLines > 0; --c->heldEmptyLines) emit(c, "\r\n", 2);
    c->lineStarted = true;
  }
  if (c->pendingSpace) {
    emit(c, " ", 1);
    c->pendingSpace = false;
  }
  emit(c, &byte, 1);
}

void lineEnd(BodyCanon* c) {
  if (c->lineStarted) {
    emit(c, "\r\n", 2);
  } else {
    ++c->heldEmptyLines;
  }
  c->lineStarted = false;
  c->pendingSpace = false;
}

}  // namespace

void bodyCanonAdd(BodyCanon* c, const char* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    if (c->pendingCr) {
      c->pendingCr = false;
      if (byte == '\n') {
        lineEnd(c);
        continue;
      }
      content(c, '\r');
    }
    if (byte == '\r') {
      c->pendingCr = true;
    } else if (byte == '\n') {
      lineEnd(c);
    } else if (c->relaxed && isBlank(byte)) {
      // A run of blanks is one space, and none at the line's end.
      c->pendingSpace = true;
    } else {
      // The run of plain bytes this one starts goes out whole.
      content(c, byte);
      // It ends at the first line end byte (or blank, when relaxed).
      const char* run = bytes + i + 1;
      const char* stop = bytes + count;
      for (const char special : {'\r', '\n', ' ', '\t'}) {
        if (!c->relaxed && (special == ' ' || special == '\t')) break;
        const void* found = std::memchr(run, special, static_cast<size_t>(stop - run));
        if (found != nullptr) stop = static_cast<const char*>(found);
      }
      emit(c, run, static_cast<int32_t>(stop - run));
      i += static_cast<int32_t>(stop - run);
    }
  }
}

// The last line, when it has no line end, gets one; "simple" makes an
// empty body one CR LF, "relaxed" leaves it empty.
void bodyCanonEnd(BodyCanon* c) {
  if (c->pendingCr) {
    c->pendingCr = false;
    content(c, '\r');
  }
  if (c->lineStarted) lineEnd(c);
  if (!c->relaxed && c->emitted == 0) emit(c, "\r\n", 2);
  if (c->outLength > 0) c->output(c->to, c->out, c->outLength);
  c->outLength = 0;
}

int32_t relaxedHeader(const char* field, int32_t length, char* out) {
  int32_t at = 0;
  int32_t i = 0;
  for (; i < length && field[i] != ':'; ++i) {
    const char ch = field[i];
    out[at++] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  while (at > 0 && isBlank(out[at - 1])) --at;
  out[at++] = ':';
  bool space = false;
  bool valueStarted = false;
  for (++i; i < length; ++i) {
    const char ch = field[i];
    if (ch == '\r' || ch == '\n' || isBlank(ch)) {
      // Unfolding takes the line breaks away; the blanks stay as one space
      // inside the value.
      if (isBlank(ch)) space = true;
      continue;
    }
    if (space && valueStarted) out[at++] = ' ';
    space = false;
    valueStarted = true;
    out[at++] = ch;
  }
  out[at++] = '\r';
  out[at++] = '\n';
  return at;
}

}  // namespace pel
