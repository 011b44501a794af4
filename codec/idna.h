// Domain names for a mail server that takes no UTF-8: every label that is
// not plain ASCII goes as its A-label, "xn--" and the label's Punycode
// (RFC 3492 with the parameters of its section 5; RFC 5890 and 5891).
#pragma once

#include <cstdint>

namespace pel {

// The Punycode of `count` code points into `out`, not terminated: its
// length, or -1 when it takes more than `size` bytes or a count overflows
// (RFC 3492 section 6.3). Basic code points (below 128) are copied as they
// are.
int32_t encodePunycode(const uint32_t* codePoints, int32_t count, char* out, int32_t size);

// Why a domain has no A-label form.
constexpr int32_t kIdnaBadUtf8 = -1;       // not well-formed UTF-8, or a zero byte
constexpr int32_t kIdnaLabelTooLong = -2;  // an A-label over 63 characters
constexpr int32_t kIdnaNoRoom = -3;        // the result does not fit `size`

// The longest label of a domain name (RFC 1035), "xn--" included.
constexpr int32_t kLabelMax = 63;

// The ASCII form of a domain of `length` bytes of UTF-8 into `out` (`size`
// bytes, terminated): labels of plain ASCII stay exactly as given; every
// other label has its ASCII capitals made small and becomes "xn--" and its
// Punycode. The full stops U+3002, U+FF0E and U+FF61 separate labels as '.'
// does (RFC 3490 section 3.1) and become '.'. Returns the length, or one of
// the codes above. No other mapping is made: a label is expected in the
// form IDNA2008 asks of a U-label (small letters, NFC), as applications
// hold domains.
int32_t domainToAscii(const char* domain, int32_t length, char* out, int32_t size);

// Whether any of the `length` bytes is outside ASCII.
bool hasNonAscii(const char* text, int32_t length);

}  // namespace pel
