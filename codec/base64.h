// The base64 encoder: the texts of login exchanges and encoded words, and
// the lines of attachments sent. The digit table the decoders read is in
// codec/base64_digits.h.
#pragma once

#include <cstdint>

namespace pel {

// Bytes of one base64 line of an attachment: 57 in, 76 characters out.
constexpr int32_t kBase64LineBytes = 57;

// Four base64 characters for three bytes.
void encodeBase64Group(const unsigned char* in, char* out);
// The base64 form of `count` bytes with its padding, not terminated; `out`
// holds at least 4 * ((count + 2) / 3) bytes. Returns its length.
int32_t encodeBase64(const void* bytes, int32_t count, char* out);
// One base64 line of `count` (1 to 57) bytes followed by CR LF; returns the
// characters before the CR LF. Reads nothing beyond `count`.
int32_t encodeBase64Line(const unsigned char* in, int32_t count, char* out);

}  // namespace pel
