// The record of a retrieval in modern mail mode: where the MIME parser of
// mime/mime_parser.h stands in the message. It lives in the channel block,
// zero-filled when the retrieval starts, so it needs no memory of its own.
#pragma once

#include <cstdint>

namespace pel {

// Multiparts nested deeper than this are read as plain bodies.
constexpr int32_t kModernDepth = 24;
// A boundary line holds "--" and at most 126 characters of the value.
constexpr int32_t kModernBoundaryArea = 130;
// One unfolded header field, and the Content-Type and Content-Disposition
// values kept from it; longer ones are cut.
constexpr int32_t kModernFieldArea = 4096;

struct ModernFetch {
  // Whether the status line of the server's answer has been taken: every
  // line after it is the message's.
  char statusLineTaken;
  int32_t phase;
  int32_t depth;
  char boundaries[kModernDepth][kModernBoundaryArea];
  // Whether the parts of the multipart at each level are messages unless
  // they say otherwise (multipart/digest).
  char digestLevel[kModernDepth];
  // The header field being gathered (with its continuation lines), and what
  // the part's header said so far.
  char field[kModernFieldArea];
  int32_t fieldLength;
  char contentType[kModernFieldArea];
  char disposition[kModernFieldArea];
  char transferEncoding[32];
  char digestDefault;  // this part's type is message/rfc822 when unnamed
  // The body being saved: its encoding, and the base64 state (see
  // Base64Stream) or the end of a quoted-printable piece ("=" or "=X")
  // that needs the next piece.
  int32_t encoding;
  int32_t base64Position;
  int32_t base64Pads;
  uint32_t base64Left;
  char base64Ended;
  char quotedCarry[3];
};

}  // namespace pel
