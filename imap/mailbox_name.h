// Folder names between the application (UTF-8) and the server: modified
// UTF-7 (RFC 3501 section 5.1.3) for a server that speaks IMAP4rev1, UTF-8
// itself for one that enabled UTF8=ACCEPT (RFC 6855) or speaks only
// IMAP4rev2 (RFC 9051).
#pragma once

#include <cstdint>

namespace pel {

// Encodes a UTF-8 name in modified UTF-7 into `out` (`size` bytes with the
// terminator): printable ASCII but '&' as itself, '&' as "&-", every other
// character as UTF-16 in modified base64 between '&' and '-'. The length;
// -1 when the name is not valid UTF-8 (or holds a NUL) or does not fit.
int32_t encodeMailboxName(const char* utf8, char* out, int32_t size);
// Decodes a modified UTF-7 name of `length` bytes into UTF-8. The length;
// -1 when it is not modified UTF-7 as the encoder writes it (a byte outside
// printable ASCII, a base64 run that is not closed, holds bits left over or
// an unpaired surrogate, or encodes printable ASCII) or does not fit.
int32_t decodeMailboxName(const char* name, int32_t length, char* out, int32_t size);
// Whether the `length` bytes are valid UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF).
bool validUtf8(const char* text, int32_t length);

}  // namespace pel
