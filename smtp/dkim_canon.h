// The canonical forms a DKIM signature hashes (RFC 6376 section 3.4): the
// body fed in pieces of any size, and one header field at a time.
#pragma once

#include <cstdint>

namespace pel {

// Where canonical bytes go: a hash, or a test's collection.
using CanonOutput = void (*)(void* to, const char* bytes, int32_t count);

// The body as the "simple" or "relaxed" algorithm hashes it. A CR LF or a
// lone LF ends a line. Empty lines are held back until a line with content
// follows, so that those at the end of the body are never emitted.
// Zero-initialise, set `relaxed`, `output` and `to`, then feed with
// bodyCanonAdd and end with bodyCanonEnd.
struct BodyCanon {
  bool relaxed;
  CanonOutput output;
  void* to;
  int64_t heldEmptyLines;
  int64_t emitted;
  bool lineStarted;
  bool pendingSpace;
  bool pendingCr;
  int32_t outLength;
  char out[4096];
};
void bodyCanonAdd(BodyCanon* c, const char* bytes, int32_t count);
void bodyCanonEnd(BodyCanon* c);

// One header field, its name to its last line's CR LF, in the "relaxed"
// form: the name in lower case, the lines unfolded, runs of blanks one
// space, none around the colon or at the value's end; CR LF after it.
// `out` holds `length` + 2 bytes. Returns the form's length.
int32_t relaxedHeader(const char* field, int32_t length, char* out);

}  // namespace pel
