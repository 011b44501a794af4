// The base64 encoder.
#include "codec/base64.h"

namespace pel {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void encodeBase64Group(const unsigned char* in, char* out) {
  out[0] = kBase64Alphabet[in[0] >> 2];
  out[1] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
  out[2] = kBase64Alphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
  out[3] = kBase64Alphabet[in[2] & 0x3F];
}

int32_t encodeBase64(const void* bytes, int32_t count, char* out) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  int32_t written = 0;
  for (int32_t i = 0; i < count; i += 3) {
    // The missing bytes of a last short group are zero, and their
    // characters padding.
    unsigned char group[3] = {0, 0, 0};
    for (int32_t k = 0; k < 3 && i + k < count; ++k) group[k] = in[i + k];
    encodeBase64Group(group, out + written);
    if (count - i < 3) out[written + 3] = '=';
    if (count - i < 2) out[written + 2] = '=';
    written += 4;
  }
  return written;
}

int32_t encodeBase64Line(const unsigned char* in, int32_t count, char* out) {
  const int32_t written = encodeBase64(in, count, out);
  out[written] = '\r';
  out[written + 1] = '\n';
  return written;
}

}  // namespace pel
